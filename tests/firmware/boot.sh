#!/usr/bin/env bash
# Boots a platform profile in stock firmware: Debian's OVMF on QEMU's q35 machine with its
# emulated DMA-remapping unit and a TPM in swtpm: a TPM 2.0 on QEMU's tpm-crb device, or
# with --tpm12 a TPM 1.2 on tpm-tis (tpm-crb carries no TPM 1.2). The FAT volume holds the
# platform application (as the removable-media boot loader), DmaRemapDxe.efi, the profile's
# platform description from `dmarsim export`, a Debian kernel and a busybox initramfs
# whose /init reports what Linux saw; with --xen also Debian's xen.efi and its xen.cfg,
# so that the application starts Xen, with that kernel and initramfs as dom0.
#
#   tests/firmware/boot.sh [options] PROFILE
#     --name NAME       log directory name under BUILD/firmware (default: the profile's, with
#                       -control, -tpm12 or -no-tpm after it for those boots)
#     --control         boot without the platform's HOBs (the application skips them)
#     --stop-at REGEX   stop QEMU as soon as a serial line matches (extended regex)
#     --accel A         kvm, tcg or auto (default auto: KVM when it works, else TCG)
#     --timeout SECS    per boot (default 60 with KVM, 150 with TCG)
#     --tpm12           a TPM 1.2 instead of the TPM 2.0
#     --no-tpm          no TPM
#     --xen             Xen reads the table, the kernel runs as its dom0
#     --load-option W   start the application from the firmware's shell with W as its load
#                       options (such as consumer=linux), after the shell's 5 s countdown
#     --expect-panic    the kernel (with --xen: Xen) is meant to panic: the panic is the end
#     --expect-hang     (with --xen) Xen is meant to hang: its hang line is the end
#   tests/firmware/boot.sh --probe-accel    prints kvm or tcg: what auto would use
#
# BUILD (default ./build) holds PlatformApp.efi, DmaRemapDxe.efi and dmarsim; KERNEL names
# the kernel image (default: the newest /boot/vmlinuz-*), XEN_EFI Xen's (default: the
# newest /boot/xen-*.efi). The serial log (COM1) of the last run is kept as
# BUILD/firmware/NAME/serial.log, QEMU's own messages as qemu.log, and beside them what
# Linux reported: DMAR.dat (the table it exports), eventlog.bin (the TPM event log) and
# e820.txt (its BIOS-e820 lines), each when the boot got that far. A boot that reaches its
# timeout is retried once; the first attempt's logs are kept with the suffix .try1.
# Everything else lives in a temporary directory that is removed on exit, and every
# process started here is stopped by its PID.
#
# A boot ends at the init's end marker ("@@ end"), at the --stop-at line when one is given,
# or with --expect-panic at the kernel's panic line. The kernel command line says panic=-1
# and QEMU runs with -no-reboot, so a panic powers the machine off as the init does: only
# the serial log tells the two apart. Under Xen a boot ends where Xen powers the machine
# off (dom0's init ended, or an end before it), or as soon as Xen has printed its panic or
# its hang line ("wait descriptor taking too long": the remapping unit never completes an
# invalidation, and Xen waits for it for ever); boot.sh says which.
#
# Exit status, the reason on standard error:
#   0    the boot reached its end
#   1    a bad command line, a missing tool or file, or a profile dmarsim cannot export
#   2    the kernel or Xen panicked (without --expect-panic), or did not panic (with it)
#   3    QEMU powered off before the boot reached its end
#   4    QEMU failed: it ended with an error status or reported an internal error
#   5    Xen hung (without --expect-hang), or did not hang (with it)
#   124  both attempts reached the timeout
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BUILD:-$root/build}
build=$(cd "$build" && pwd)

name=
control=0
stop_at=
accel=auto
timeout_secs=
tpm=2
probe_only=0
expect_panic=0
expect_hang=0
xen=0
load_option=
while [ $# -gt 0 ]; do
  case "$1" in
  --name) name=$2; shift 2 ;;
  --control) control=1; shift ;;
  --stop-at) stop_at=$2; shift 2 ;;
  --accel) accel=$2; shift 2 ;;
  --timeout) timeout_secs=$2; shift 2 ;;
  --tpm12) tpm=12; shift ;;
  --no-tpm) tpm=0; shift ;;
  --expect-panic) expect_panic=1; shift ;;
  --xen) xen=1; shift ;;
  --load-option) load_option=$2; shift 2 ;;
  --expect-hang) expect_hang=1; shift ;;
  --probe-accel) probe_only=1; shift ;;
  -h | --help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
  -*) echo "boot.sh: unknown option $1" >&2; exit 1 ;;
  *) break ;;
  esac
done
if [ $# -ne 1 ] && [ "$probe_only" = 0 ]; then
  echo "usage: tests/firmware/boot.sh [options] PROFILE (--help for more)" >&2
  exit 1
fi
profile=${1:-}
if [ -z "$name" ]; then
  # Boots of one profile in other modes keep logs of their own.
  name=$(basename "$profile" .toml)
  [ "$control" = 1 ] && name=$name-control
  [ "$tpm" = 12 ] && [ "${name%tpm12}" = "$name" ] && name=$name-tpm12
  [ "$tpm" = 0 ] && [ "${name%no-tpm}" = "$name" ] && name=$name-no-tpm
fi
if [ "$expect_hang" = 1 ] && [ "$xen" = 0 ]; then
  echo "boot.sh: --expect-hang is for a boot under Xen (--xen)" >&2
  exit 1
fi

ovmf_code=/usr/share/OVMF/OVMF_CODE_4M.fd
ovmf_vars=/usr/share/OVMF/OVMF_VARS_4M.fd
kernel=${KERNEL:-$(ls -1 /boot/vmlinuz-* 2>/dev/null | sort -V | tail -n 1)}
xen_efi=${XEN_EFI:-$(ls -1 /boot/xen-*.efi 2>/dev/null | sort -V | tail -n 1)}
for tool in qemu-system-x86_64 swtpm mkfs.fat mmd mcopy cpio gzip timeout; do
  if ! command -v "$tool" >/dev/null; then
    echo "boot.sh: $tool is not installed (make deps installs what is needed)" >&2
    exit 1
  fi
done
needs=("$ovmf_code" "$ovmf_vars" "$kernel" /bin/busybox "$build/PlatformApp.efi"
  "$build/DmaRemapDxe.efi" "$build/dmarsim")
[ "$xen" = 1 ] && needs+=("$xen_efi")
for need in "${needs[@]}"; do
  if [ ! -r "$need" ]; then
    echo "boot.sh: missing $need (make deps build installs what is needed)" >&2
    exit 1
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/dmar-firmware.XXXXXX")
qemu_pid=
swtpm_pid=

stop_pid() {
  local pid=$1
  [ -n "$pid" ] || return 0
  if kill -0 "$pid" 2>/dev/null; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
  fi
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop_pid "$qemu_pid"
  stop_pid "$swtpm_pid"
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# KVM is used only when it starts OVMF: some hosts offer /dev/kvm but fail in firmware.
probe_kvm() {
  [ -r /dev/kvm ] && [ -w /dev/kvm ] || return 1
  cp "$ovmf_vars" "$tmp/probe-vars.fd"
  # Both logs exist before QEMU starts, so the checks below never read a missing file.
  : >"$tmp/probe.log"
  : >"$tmp/probe-serial.log"
  timeout 20 qemu-system-x86_64 -machine q35,accel=kvm -cpu host -m 256M -display none \
    -nodefaults -no-reboot -serial "file:$tmp/probe-serial.log" \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code" \
    -drive "if=pflash,format=raw,unit=1,file=$tmp/probe-vars.fd" \
    >"$tmp/probe.log" 2>&1 &
  local pid=$! ok=1
  for _ in $(seq 200); do
    if grep -q -E 'KVM internal error|failed to initialize|Could not access KVM' "$tmp/probe.log"; then
      break
    fi
    if [ -s "$tmp/probe-serial.log" ]; then
      ok=0
      break
    fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_pid "$pid"
  return $ok
}
if [ "$accel" = auto ]; then
  if probe_kvm; then accel=kvm; else accel=tcg; fi
fi
if [ "$probe_only" = 1 ]; then
  echo "$accel"
  exit 0
fi
logs=$build/firmware/$name
mkdir -p "$logs"
rm -f "$logs"/serial*.log "$logs"/qemu*.log "$logs"/swtpm*.log "$logs"/DMAR.dat \
  "$logs"/eventlog.bin "$logs"/e820.txt
case "$accel" in
kvm) accel_args=(-machine q35,accel=kvm -cpu host); : "${timeout_secs:=60}" ;;
tcg) accel_args=(-machine q35,accel=tcg); : "${timeout_secs:=150}" ;;
*) echo "boot.sh: --accel is kvm, tcg or auto" >&2; exit 1 ;;
esac

# The remapping unit that q35 pairs with a DMAR table: the one System-bus device whose
# properties include an address width (aw-bits), found in QEMU's own device list.
remap_units=$(qemu-system-x86_64 -device help 2>&1 |
  sed -n 's/^name "\([^"]*\)", bus System.*/\1/p' |
  while read -r device; do
    qemu-system-x86_64 -machine none -device "$device,help" 2>/dev/null |
      grep -q '^ *aw-bits=' && echo "$device"
  done || true)
case $(printf '%s\n' $remap_units | grep -c .) in
1) remap_unit=$remap_units ;;
0) echo "boot.sh: QEMU lists no System-bus device with an aw-bits property (no DMA-remapping unit)" >&2; exit 1 ;;
*) echo "boot.sh: QEMU lists several System-bus devices with an aw-bits property:" $remap_units >&2; exit 1 ;;
esac

# The volume.
if ! "$build/dmarsim" export --profile "$profile" --out "$tmp/description" >"$tmp/export.log" 2>&1; then
  echo "boot.sh: dmarsim export of $profile failed:" >&2
  cat "$tmp/export.log" >&2
  exit 1
fi
mkdir -p "$tmp/initramfs/bin"
cp /bin/busybox "$tmp/initramfs/bin/busybox"
cp "$here/init" "$tmp/initramfs/init"
chmod 755 "$tmp/initramfs/init"
(cd "$tmp/initramfs" && find . | LC_ALL=C sort | cpio -o -H newc --quiet | gzip -1) >"$tmp/initrd.img"
volume=$tmp/volume.img
mkfs.fat -C -n DMARFW "$volume" 65536 >/dev/null
export MTOOLS_SKIP_CHECK=1
mmd -i "$volume" ::/EFI ::/EFI/BOOT
if [ -n "$load_option" ]; then
  # No removable-media boot loader: the firmware falls back to its shell, whose startup
  # script starts the application with the load option.
  printf 'fs0:\\PlatformApp.efi %s\r\n' "$load_option" >"$tmp/startup.nsh"
  mcopy -i "$volume" "$build/PlatformApp.efi" ::/PlatformApp.efi
  mcopy -i "$volume" "$tmp/startup.nsh" ::/startup.nsh
else
  mcopy -i "$volume" "$build/PlatformApp.efi" ::/EFI/BOOT/BOOTX64.EFI
fi
mcopy -i "$volume" "$build/DmaRemapDxe.efi" ::/DmaRemapDxe.efi
mcopy -i "$volume" "$tmp/description/platform.bin" ::/platform.bin
mcopy -i "$volume" "$kernel" ::/vmlinuz
mcopy -i "$volume" "$tmp/initrd.img" ::/initrd.img
if [ "$xen" = 1 ]; then
  # Xen reads the configuration named after its image, beside it: its console on COM1 and
  # every line of its remapping driver; dom0 the same kernel and initramfs, its console
  # through Xen's.
  cat >"$tmp/xen.cfg" <<'CFG'
[global]
default=dom0

[dom0]
options=console=com1 com1=115200,8n1 iommu=verbose loglvl=all guest_loglvl=all
kernel=vmlinuz console=hvc0 panic=-1
ramdisk=initrd.img
CFG
  mcopy -i "$volume" "$xen_efi" ::/xen.efi
  mcopy -i "$volume" "$tmp/xen.cfg" ::/xen.cfg
fi
if [ "$control" = 1 ]; then
  : >"$tmp/skip-hobs"
  mcopy -i "$volume" "$tmp/skip-hobs" ::/skip-hobs
fi

# Xen's ends other than its power-off: a panic, once Xen has printed all of it (the line
# after "Panic on CPU N:" is the reason; "Reboot in ..." or "Manual reset required" closes
# it), and the hang line of an invalidation that never completes.
xen_panic_done='^\(XEN\) (Reboot in |Manual reset required)'
xen_hang_line='wait descriptor taking too long'

# One attempt: fresh variable store and TPM state. Returns QEMU's status (124: timeout);
# sets stopped to 1 when QEMU was stopped at the --stop-at line, xen_end to panic or hang
# when it was stopped at that end of Xen's, and internal_error to 1 when it was stopped
# because it reported an internal error (a processor it cannot run further, after which
# it waits instead of ending).
attempt() {
  local serial=$1 qemu_log=$2 swtpm_log=$3
  cp "$ovmf_vars" "$tmp/vars.fd"
  local tpm_args=()
  if [ "$tpm" != 0 ]; then
    local family=() device=tpm-crb
    [ "$tpm" = 2 ] && family=(--tpm2)
    [ "$tpm" = 12 ] && device=tpm-tis
    rm -rf "$tmp/tpm"
    mkdir -p "$tmp/tpm"
    # An empty state directory is a fresh TPM of either family; no swtpm_setup is needed.
    swtpm socket "${family[@]}" --tpmstate "dir=$tmp/tpm" --ctrl "type=unixio,path=$tmp/tpm/sock" \
      --log "file=$swtpm_log" --terminate &
    swtpm_pid=$!
    for _ in $(seq 100); do
      [ -S "$tmp/tpm/sock" ] && break
      sleep 0.05
    done
    tpm_args=(-chardev "socket,id=chrtpm,path=$tmp/tpm/sock"
      -tpmdev emulator,id=tpm0,chardev=chrtpm -device "$device,tpmdev=tpm0")
  fi
  : >"$serial"
  : >"$qemu_log"
  timeout --kill-after=5 "$timeout_secs" qemu-system-x86_64 "${accel_args[@]}" -m 512M \
    -display none -nodefaults -no-reboot -serial "file:$serial" \
    -drive "if=pflash,format=raw,unit=0,readonly=on,file=$ovmf_code" \
    -drive "if=pflash,format=raw,unit=1,file=$tmp/vars.fd" \
    -drive "file=$volume,format=raw,if=ide" \
    -device "$remap_unit" "${tpm_args[@]}" >"$qemu_log" 2>&1 &
  qemu_pid=$!
  local status=0
  stopped=0
  internal_error=0
  xen_end=
  while kill -0 "$qemu_pid" 2>/dev/null; do
    if [ -n "$stop_at" ] && tr -d '\r' <"$serial" | grep -q -E "$stop_at"; then
      stopped=1
      break
    fi
    if [ "$xen" = 1 ]; then
      xen_end=$(xen_end_of "$serial")
      [ -n "$xen_end" ] && break
    fi
    if grep -q 'internal error' "$qemu_log"; then
      internal_error=1
      break
    fi
    sleep 0.2
  done
  if [ "$stopped" = 1 ] || [ "$internal_error" = 1 ] || [ -n "$xen_end" ]; then
    stop_pid "$qemu_pid"
  else
    wait "$qemu_pid" || status=$?
  fi
  qemu_pid=
  stop_pid "$swtpm_pid"
  swtpm_pid=
  if [ "$stopped" = 0 ] && [ -n "$stop_at" ] && tr -d '\r' <"$serial" | grep -q -E "$stop_at"; then
    stopped=1
  fi
  return $status
}

# The kernel's panic line in a serial log, if any.
panic_line() { tr -d '\r' <"$1" | grep -m1 'Kernel panic - not syncing' || true; }
# Which end of Xen's a serial log shows, if any: panic or hang.
xen_end_of() {
  local text
  text=$(tr -d '\r' <"$1")
  if grep -q -E "$xen_panic_done" <<<"$text" && grep -q -E '^\(XEN\) Panic on CPU' <<<"$text"; then
    echo panic
  elif grep -q -F "$xen_hang_line" <<<"$text"; then
    echo hang
  fi
}
# A line of Xen's without its log prefix and the tag some of its lines carry after it.
xen_text() { sed 's/^(XEN) //; s/^\[[A-Za-z-]*\] *//'; }
# Xen's panic, as "Panic on CPU N: REASON".
xen_panic_line() {
  tr -d '\r' <"$1" | sed -n '/^(XEN) Panic on CPU/{N;s/\n(XEN) / /;p;q}' | xen_text
}

status=0
attempt "$logs/serial.log" "$logs/qemu.log" "$logs/swtpm.log" || status=$?
if { [ "$status" = 124 ] || [ "$status" = 137 ]; } && [ -z "$(panic_line "$logs/serial.log")" ] &&
  [ -z "$xen_end" ]; then
  echo "boot.sh: $name reached its ${timeout_secs}s timeout; retrying once" >&2
  for log in serial qemu swtpm; do
    [ -e "$logs/$log.log" ] && mv "$logs/$log.log" "$logs/$log.try1.log"
  done
  status=0
  attempt "$logs/serial.log" "$logs/qemu.log" "$logs/swtpm.log" || status=$?
fi
[ "$status" = 137 ] && status=124

# The lines of one "@@ NAME" section of the init's report.
section() { tr -d '\r' <"$logs/serial.log" | sed -n "/^@@ $1\$/,/^@@ /p" | sed '1d;$d'; }
# Each file only when its section holds something.
keep() { [ -s "$1" ] || rm -f "$1"; }
section dmar-table | xxd -r -p >"$logs/DMAR.dat" && keep "$logs/DMAR.dat"
section event-log | xxd -r -p >"$logs/eventlog.bin" && keep "$logs/eventlog.bin"
section e820 >"$logs/e820.txt" && keep "$logs/e820.txt"
extracted=
for file in DMAR.dat eventlog.bin e820.txt; do
  [ -e "$logs/$file" ] && extracted="$extracted, $file"
done
echo "$name ($accel): serial log $logs/serial.log, QEMU log $logs/qemu.log${extracted:+; beside them${extracted#,}}"

fail() { # fail STATUS REASON
  echo "boot.sh: $name: $2" >&2
  exit "$1"
}
if [ "$internal_error" = 1 ]; then
  fail 4 "QEMU reported an internal error: $(grep -m1 'internal error' "$logs/qemu.log")"
fi
if [ "$stopped" = 1 ]; then
  exit 0
fi
if [ "$xen" = 1 ]; then
  [ -n "$xen_end" ] || xen_end=$(xen_end_of "$logs/serial.log")
  case "$xen_end" in
  panic)
    [ "$expect_panic" = 1 ] || fail 2 "Xen panicked: $(xen_panic_line "$logs/serial.log")"
    echo "$name: Xen panicked, as expected: $(xen_panic_line "$logs/serial.log")"
    exit 0 ;;
  hang)
    line=$(tr -d '\r' <"$logs/serial.log" | grep -m1 -F "$xen_hang_line" | xen_text)
    [ "$expect_hang" = 1 ] || fail 5 "Xen hung: $line"
    echo "$name: Xen hung, as expected: $line"
    exit 0 ;;
  esac
  [ "$expect_panic" = 1 ] && fail 2 "Xen did not panic (--expect-panic)"
  [ "$expect_hang" = 1 ] && fail 5 "Xen did not hang (--expect-hang)"
fi
panic=$(panic_line "$logs/serial.log")
if [ "$expect_panic" = 1 ] && [ -n "$panic" ]; then
  echo "$name: the kernel panicked, as expected: $panic"
  exit 0
fi
[ -n "$panic" ] && fail 2 "the kernel panicked: $panic"
[ "$status" = 124 ] && fail 124 "timed out twice (${timeout_secs}s each)"
if [ "$status" != 0 ]; then
  fail 4 "QEMU ended with status $status: $(grep -m3 '^qemu-system' "$logs/qemu.log" | tr '\n' ' ')"
fi
[ "$expect_panic" = 1 ] && fail 2 "QEMU powered off and the kernel did not panic (--expect-panic)"
[ -n "$stop_at" ] && fail 3 "QEMU powered off before a serial line matched --stop-at '$stop_at'"
if ! tr -d '\r' <"$logs/serial.log" | grep -q -x '@@ end'; then
  fail 3 "QEMU powered off before the init's end marker (@@ end); the serial log ends with: $(tr -d '\r' <"$logs/serial.log" | tail -n 1)"
fi
if [ "$xen" = 1 ]; then
  echo "$name: Xen powered off after dom0's init ended"
fi
exit 0
