#!/usr/bin/env bash
# The firmware test: boots of the driver in stock firmware, in parallel, and strict checks
# of what the platform application, the driver, Linux and the TPM left on COM1.
#
#   tests/firmware/firmware-test.sh [BUILD]
#
# - dma-on (qemu-q35, DMA remapping on): the driver starts, every insertion succeeds, the
#   firmware's DMAR is replaced, no breakpoint is taken; Linux parses the DRHD at
#   0xFED90000 with INCLUDE_PCI_ALL and puts q35's devices under the unit; the DMAR Linux
#   exports equals `dmarsim run` on the same profile byte for byte, and so do the
#   protocol's option bytes; nothing of ours is in PCR[7].
# - dma-off (DmaRemapEnabled 0, TPM 2.0) and dma-off-tpm12 (the same on a TPM 1.2): the
#   application finds only that family's TPM protocol, the driver measures once, and the
#   event log Linux exports holds one EV_EFI_ACTION "DMA Protection Disabled" in PCR 7
#   after its separator, with the SHA-256 (SHA-1) of those 23 bytes; PCR[7] replayed from
#   the log equals the TPM's. The TPM 1.2 log is in the SHA-1 format, and the driver's
#   event in it is byte for byte the one the simulator's TPM 1.2 model logs.
# - control: the platform of dma-on (without a TPM) and without its HOBs ends at the first
#   assertion (QEMU is stopped as soon as it appears).
# - no-frequency-hob: without the frequency HOB the ACPI-timer constructor looks for the
#   PM timer where q35 has none; it gives up after its bounded reads, reports it as the
#   simulator does, and the driver starts and publishes the same table.
# - all-types: a DRHD, an RMRR in reserved memory, an ATSR, an RHSA and a SATC, each parsed
#   by Linux without complaint, and the ANDD the insertion rules refuse; the unit's devices
#   are in IOMMU groups and the RMRR is a direct region of its device's group; `dmarsim
#   lint` on the table Linux exports, given the e820 map Linux printed, finds nothing.
# - lint-*: faulty tables, the faults of one boot independent of one another (those that
#   hide others boot alone); for each, Linux's reaction is in its log, in the units and
#   IOMMU groups it builds, or a panic, and `dmarsim lint` on the table Linux exported (the
#   table installed, when Linux panicked before exporting it), given Linux's e820 map,
#   reports exactly the boot's findings.
#
# - xen-*: the same tables under Xen (boot.sh --xen), whose own DMAR parser reads them and
#   keeps them from dom0: q35's default and all-types tables, and the faulty tables where
#   Xen does other than Linux, a boot for each fault that hides others under Xen (it
#   refuses the whole table, hangs or panics). The checks read Xen's lines, and `dmarsim
#   lint` on the table installed, given Xen's memory map, reports exactly the boot's
#   findings.
# - load-option: the application started from the firmware's shell with consumer=linux
#   starts the kernel, though the volume holds xen.efi.
#
# Every boot that reaches Linux or Xen checks the memory map it printed against the
# [[memory]] map of the profile it booted, and that the profile names the boot's TPM mode
# (memory_boot).
#
# A boot is one `boot` line (its name, profile and boot.sh options) and one checks_NAME
# function; the checks several boots share are the helpers above them. A boot is retried
# only when it reached its timeout (boot.sh); a failed check never is.
set -uo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
export BUILD=$(cd "${1:-$root/build}" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/dmar-firmware-test.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT

accel=$("$here/boot.sh" --probe-accel)
echo "firmware test: accelerator $accel"
start=$(date +%s)

# --- the boots, in parallel --------------------------------------------------------------
# At most two boots run at once per processor this test may use (nproc): enough to fill
# the time a boot waits, few enough that no TCG guest is starved of its processor, which
# then misses the kernel's timer check and panics, or times out.
max_boots=$((2 * $(nproc)))
running=0
names=()
declare -A profile_of status tpm_of name_of
# Waits for one boot to end and keeps its exit status.
reap() {
  local pid= code=0
  wait -n -p pid || code=$?
  if [ -z "$pid" ]; then
    running=0 # no boot left to wait for
  elif [ -n "${name_of[$pid]:-}" ]; then
    status[${name_of[$pid]}]=$code
    running=$((running - 1))
  fi
}
boot() { # boot NAME PROFILE [boot.sh OPTIONS...]
  local name=$1 profile=$root/profiles/$2.toml
  shift 2
  names+=("$name")
  profile_of[$name]=$profile
  tpm_of[$name]=tpm2
  case " $* " in
  *" --tpm12 "*) tpm_of[$name]=tpm12 ;;
  *" --no-tpm "*) tpm_of[$name]=no-tpm ;;
  esac
  status[$name]=
  while [ "$running" -ge "$max_boots" ]; do reap; done
  "$here/boot.sh" --accel "$accel" --name "$name" "$@" "$profile" >"$tmp/$name.out" 2>&1 &
  pids+=($!)
  name_of[$!]=$name
  running=$((running + 1))
}
# The longer boots first, so that the short ones fill the last gaps. A Xen boot that ends in
# a refusal of the table stops at Xen's verdict on remapping, before dom0.
xen_verdict='^\(XEN\) I/O virtualisation (enabled|disabled)$'
boot xen-dma-on qemu-q35 --xen
boot xen-all-types qemu-q35-all-types --no-tpm --xen
boot xen-lint-faults qemu-q35-lint-xen-faults --no-tpm --xen
boot dma-on qemu-q35
boot dma-off qemu-q35-dma-off
boot dma-off-tpm12 qemu-q35-dma-off-tpm12 --tpm12
boot no-frequency-hob qemu-q35-no-frequency-hob --no-tpm
boot all-types qemu-q35-all-types --no-tpm
boot lint-faults qemu-q35-lint-faults --no-tpm
boot lint-device-twice qemu-q35-lint-device-twice --no-tpm
boot lint-include-all-twice qemu-q35-lint-include-all-twice --no-tpm
boot lint-unaligned-base qemu-q35-lint-unaligned-base --no-tpm
boot lint-register-overlap qemu-q35-lint-register-overlap --no-tpm
boot lint-unaligned-panic qemu-q35-lint-unaligned-panic --no-tpm --expect-panic
boot load-option qemu-q35-no-tpm --no-tpm --xen --load-option consumer=linux \
  --stop-at '^Platform: starting vmlinuz$'
boot xen-lint-include-all-twice qemu-q35-lint-include-all-twice --no-tpm --xen \
  --stop-at "$xen_verdict"
boot xen-lint-limit-below-base qemu-q35-lint-limit-below-base --no-tpm --xen --stop-at "$xen_verdict"
boot xen-lint-rmrr-overlap qemu-q35-lint-rmrr-overlap --no-tpm --xen --stop-at "$xen_verdict"
boot xen-lint-duplicate-base qemu-q35-lint-duplicate-base --no-tpm --xen --expect-hang
boot xen-lint-unaligned-base qemu-q35-lint-unaligned-base --no-tpm --xen --expect-panic
boot xen-lint-register-overlap qemu-q35-lint-register-overlap --no-tpm --xen --expect-panic
boot control qemu-q35-no-tpm --control --no-tpm --stop-at '^ASSERT \['

# `dmarsim run` on every profile booted, while the last boots run: under $tmp/sim/PROFILE/
# and its report.
mkdir -p "$tmp/sim"
while read -r profile; do
  stem=$(basename "$profile" .toml)
  "$BUILD/dmarsim" run --profile "$profile" --out "$tmp/sim/$stem" >"$tmp/sim/$stem.out" 2>&1
done < <(printf '%s\n' "${profile_of[@]}" | sort -u)

while [ "$running" -gt 0 ]; do reap; done
for name in "${names[@]}"; do
  cat "$tmp/$name.out"
done
pids=()
echo "firmware test: boots took $(($(date +%s) - start)) s"
for name in "${names[@]}"; do
  tr -d '\r' <"$BUILD/firmware/$name/serial.log" >"$tmp/$name.log" 2>/dev/null || : >"$tmp/$name.log"
done

# --- checking ----------------------------------------------------------------------------
passed=0
failed=0
# The boot whose checks run: its name, COM1 log, and the simulator's outputs and report.
enter() { # enter NAME
  name=$1
  log=$tmp/$name.log
  profile=${profile_of[$name]}
  sim=$tmp/sim/$(basename "$profile" .toml)
  report=$sim.out
}
check() { # check DESCRIPTION COMMAND...
  local what="$name: $1"
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok      $what"
  else
    failed=$((failed + 1))
    echo "FAILED  $what"
  fi
}

# The lines of one "@@ NAME" section of the initramfs report.
section() { # section LOG NAME
  sed -n "/^@@ $2\$/,/^@@ /p" "$1" | sed '1d;$d'
}
has_line() { grep -F -x -q -- "$2" "$1"; }
has_match() { grep -E -q -- "$2" "$1"; }
lines_in_order() { # lines_in_order LOG LINE...
  local log=$1
  shift
  grep -F -x -- "$(printf '%s\n' "$@")" "$log" | uniq | diff -q - <(printf '%s\n' "$@") >/dev/null
}
same_bytes() { cmp -s "$1" "$2"; }
section_bytes() { # section_bytes LOG NAME OUT
  section "$1" "$2" | xxd -r -p >"$3"
  [ -s "$3" ]
}
section_is() { # section_is LOG NAME LINE...: the section holds exactly these lines
  diff -q <(section "$1" "$2") <(printf '%s\n' "${@:3}" | sed '/^$/d') >/dev/null
}
status_is() { [ "${status[$1]}" = "$2" ]; }
# Every InsertDmaRemap line reports Success, and there is one per [[remap]] of the profile.
insertions_succeed() { # insertions_succeed LOG PROFILE
  local lines remaps
  lines=$(grep -c '^Platform: InsertDmaRemap ' "$1")
  remaps=$(grep -c '^\[\[remap\]\]' "$2")
  [ "$lines" = "$remaps" ] && [ "$lines" -gt 0 ] &&
    ! grep '^Platform: InsertDmaRemap ' "$1" | grep -v -q ': Success$'
}
no_assertion() { ! grep -q '^ASSERT \[' "$1"; }
# The InsertDmaRemap lines of one structure type all report this status.
insertions_of_type_are() { # insertions_of_type_are LOG TYPE STATUS
  local lines
  lines=$(grep "^Platform: InsertDmaRemap $2 " "$1") && ! grep -v -q -F ": $3" <<<"$lines"
}
dmar_size() { stat -c %s "$1"; }
# The platform application's line of the protocol's option bytes, as `dmarsim run` reports
# them for the same profile.
sim_options_line() { # sim_options_line REPORT
  awk '/^DMA_REMAP_PROTOCOL$/ { p = 1; next } p && /^  [A-Za-z0-9]+ +[0-9]+$/ {
         line = line (n++ ? ", " : "") $1 " " $2; next } p { exit }
       END { if (n == 6) print "Platform: DMA_REMAP_PROTOCOL options: " line }' "$1"
}
same_options() { # same_options LOG REPORT
  local expected
  expected=$(sim_options_line "$2")
  [ -n "$expected" ] && has_line "$1" "$expected"
}

# The events of a tpm2_eventlog listing, each its lines ended by "--". An event starts at
# its PCRIndex line: a TPM 2.0 listing numbers its events (EventNum lines, left out here), a
# TPM 1.2 listing does not.
events() { # events YAML
  awk '/^- EventNum:/ { next } /^pcrs:/ { exit }
       /^  PCRIndex:/ { if (n++) print "--" } n { print } END { if (n) print "--" }' "$1"
}
# The events whose event text is this line.
events_with_text() { # events_with_text YAML TEXT
  events "$1" | awk -v text="    $2" '$0 == "--" { if (keep) printf "%s--\n", group
                                                   group = ""; keep = 0; next }
                                    { group = group $0 "\n"; if ($0 == text) keep = 1 }'
}
# The PCR 7 events in log order, one line each: its type, or "ours" for the driver's.
pcr7_sequence() { # pcr7_sequence YAML
  events "$1" | awk '$0 == "--" { if (pcr == 7) print (ours ? "ours" : type)
                                  pcr = type = ""; ours = 0; next }
                     /^  PCRIndex:/ { pcr = $2 } /^  EventType:/ { type = $2 }
                     $0 == "    DMA Protection Disabled" { ours = 1 }'
}
# PCR 7 of a bank as tpm2_eventlog replays it, lower-case hex without 0x.
replayed_pcr7() { # replayed_pcr7 YAML BANK
  awk -v bank="  $2:" '/^pcrs:/ { p = 1; next } p && $0 == bank { s = 1; next }
       p && s && /^  [a-z]/ { s = 0 } p && s && $1 == "7" { sub(/^0x/, "", $3); print tolower($3) }' "$1"
}
# PCR 7 of a bank as the init read it from the TPM.
tpm_pcr7() { # tpm_pcr7 LOG BANK
  section "$1" pcr7 | sed -n "s/^$2 //p" | tr 'A-F' 'a-f'
}
pcr7_replays() { # pcr7_replays LOG YAML BANK
  local tpm
  tpm=$(tpm_pcr7 "$1" "$3")
  [ -n "$tpm" ] && [ "$(replayed_pcr7 "$2" "$3")" = "$tpm" ]
}
# The records of a TCG 1.2 (SHA-1) event log, one a line in hex as the log has them: PCR
# index, event type, digest, event size (the 32-byte header) and the event data. Fails when
# the records do not end exactly at the end of the log.
sha1_log_records() { # sha1_log_records BIN
  od -An -v -tx1 "$1" | tr -d ' \n' | awk '
    function byte(at) { return index(hex_digits, substr(hex, at, 1)) * 16 + index(hex_digits, substr(hex, at + 1, 1)) - 17 }
    function le32(at) { return ((byte(at + 6) * 256 + byte(at + 4)) * 256 + byte(at + 2)) * 256 + byte(at) }
    BEGIN { hex_digits = "0123456789abcdef" }
    { hex = $0; n = length(hex); at = 1
      while (at <= n) {
        if (at + 63 > n) exit 1
        end = at + 64 + 2 * le32(at + 56)
        if (end > n + 1) exit 1
        print substr(hex, at, 8), substr(hex, at + 8, 8), substr(hex, at + 16, 40),
              substr(hex, at + 56, 8), substr(hex, at + 64, end - at - 64)
        at = end
      } }'
}
# A TCG 1.2 log: its records as above, the first no TCG_EfiSpecIDEvent header (the EV_NO_ACTION a TPM
# 2.0 log opens with).
is_sha1_log() { # is_sha1_log BIN RECORDS
  sha1_log_records "$1" >"$2" && [ -s "$2" ] && [ "$(head -n 1 "$2" | cut -d' ' -f2)" != 03000000 ]
}
text_hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }
decode_log() { tpm2_eventlog "$1" >"$2" 2>"$2.err"; }
no_event_of_ours() { # a decoded log with events, none of them ours
  grep -q '^  PCRIndex:' "$1" && test -z "$(events_with_text "$1" "DMA Protection Disabled")"
}

# What a boot shows of its TPM family: the application's line of the firmware's TPM
# protocols, the "@@ tpm" section of Linux's view, and the PCR bank of the log and the init.
tpm_family() { # tpm_family 2|12|none
  case $1 in
  2) tpm_protocols=EFI_TCG2_PROTOCOL tpm_linux=("version 2") tpm_bank=sha256 tpm_hash=sha256sum ;;
  12) tpm_protocols=EFI_TCG_PROTOCOL tpm_linux=("version 1" "1.2 TPM") tpm_bank=sha1 tpm_hash=sha1sum ;;
  none) tpm_protocols=none tpm_linux=() tpm_bank= tpm_hash= ;;
  esac
}

# Shared checks. Each reads the boot entered last.
checks_reached_linux() {
  check "QEMU ended before its timeout" status_is "$name" 0
  check "the initramfs reported to its end" has_line "$log" "@@ end"
  checks_memory_map
}

# The memory map the boot's reader printed, as BIOS-e820 lines: Xen's EFI RAM map, or
# Linux's lines: the init's "@@ e820" section, or the kernel's own lines on the console when
# the boot ended before the init (a panic).
boot_e820() { # boot_e820 LOG
  if has_line "$1" "(XEN) EFI RAM map:"; then
    sed -n '/^(XEN) EFI RAM map:$/,/^(XEN) [^ ]/{
      s/^(XEN)  \[\([0-9a-f]*\), \([0-9a-f]*\)\] (\(.*\))$/BIOS-e820: [mem 0x\1-0x\2] \3/p; }' "$1"
  elif has_line "$1" "@@ e820"; then
    section "$1" e820
  else
    sed -n 's/^\[ *[0-9]*\.[0-9]*\] \(BIOS-e820: .*\)/\1/p' "$1"
  fi
}
# The profile's [[memory]] map, as `dmarsim export` writes it (memory-map.txt).
export_memory_map() { # export_memory_map DIR
  "$BUILD/dmarsim" export --profile "$profile" --out "$1" >/dev/null && [ -s "$1/memory-map.txt" ]
}
same_e820() { # same_e820 E820 MAP: the boot's lines are the map's BIOS-e820 lines
  [ -s "$1" ] && diff -q "$1" <(grep '^BIOS-e820: ' "$2") >/dev/null
}
# The map Linux was given is the one the profile describes, and the profile names this
# boot's TPM mode as the one its map is of.
checks_memory_map() {
  local export=$tmp/export/$name
  boot_e820 "$log" >"$tmp/$name.e820"
  check "dmarsim export writes the profile's memory map" export_memory_map "$export"
  check "the profile's map is of this boot (memory_boot = \"${tpm_of[$name]}\")" \
    grep -q -F "(memory_boot = \"${tpm_of[$name]}\")" "$export/memory-map.txt"
  check "the memory map the boot printed is the profile's [[memory]]" \
    same_e820 "$tmp/$name.e820" "$export/memory-map.txt"
  # The init's own lines, when it printed some (under Xen, dom0 prints none: the map is
  # Xen's).
  section "$log" e820 >"$tmp/$name.e820-section"
  if [ -s "$tmp/$name.e820-section" ]; then
    check "boot.sh left the init's lines beside the serial log (e820.txt)" \
      same_bytes "$BUILD/firmware/$name/e820.txt" "$tmp/$name.e820-section"
  fi
}
checks_driver_started() {
  check "StartImage Success" has_line "$log" "Platform: StartImage DmaRemapDxe.efi: Success"
  check "the protocol's options are the simulator's" same_options "$log" "$report"
  check "no breakpoint taken" has_line "$log" "Platform: breakpoints taken: 0"
  check "no assertion" no_assertion "$log"
}
checks_table_published() {
  check "every insertion Success" insertions_succeed "$log" "$profile"
  checks_table_installed
}
checks_table_installed() {
  checks_table_replaced
  check "Linux exported a DMAR" section_bytes "$log" dmar-table "$tmp/$name.dmar"
  check "Linux's DMAR equals dmarsim run's, byte for byte" \
    same_bytes "$tmp/$name.dmar" "$sim/DMAR.dat"
  check "boot.sh left it beside the serial log (DMAR.dat)" \
    same_bytes "$BUILD/firmware/$name/DMAR.dat" "$tmp/$name.dmar"
}
# The application put the driver's DMAR, the simulator's size, in place of the firmware's.
checks_table_replaced() {
  check "the firmware's DMAR found" has_line "$log" "Platform: find the firmware's DMAR: Success"
  check "the firmware's DMAR uninstalled" \
    has_line "$log" "Platform: uninstall the firmware's DMAR: Success"
  check "the driver's DMAR installed" has_line "$log" \
    "Platform: install the driver's DMAR ($(dmar_size "$sim/DMAR.dat") bytes): Success"
}
checks_tpm_seen() { # checks_tpm_seen 2|12|none
  tpm_family "$1"
  check "the firmware's TPM protocols: $tpm_protocols" \
    has_line "$log" "Platform: TPM protocols: $tpm_protocols"
  check "Linux sees: ${tpm_linux[*]:-no TPM}" section_is "$log" tpm "${tpm_linux[@]}"
}
# Exports and decodes the event log; the checks of the PCR 7 replay.
checks_event_log() { # checks_event_log BANK
  check "Linux exported the event log" section_bytes "$log" event-log "$tmp/$name.events"
  check "boot.sh left it beside the serial log (eventlog.bin)" \
    same_bytes "$BUILD/firmware/$name/eventlog.bin" "$tmp/$name.events"
  check "tpm2_eventlog decodes it" decode_log "$tmp/$name.events" "$tmp/$name.yaml"
  check "replayed PCR[7] equals the TPM's" pcr7_replays "$log" "$tmp/$name.yaml" "$1"
}
# The driver measured once at End of DXE, and the log holds its one event.
checks_measured() { # checks_measured 2|12
  tpm_family "$1"
  check "End of DXE measured" lines_in_order "$log" "ExtendPCR7CallBack START" \
    "TpmMeasureAndLogData Successfully" "ExtendPCR7CallBack END" "Platform: signal End of DXE: Success"
  check "measured once" test "$(grep -c -x 'TpmMeasureAndLogData Successfully' "$log")" = 1
  checks_event_log "$tpm_bank"
  events_with_text "$tmp/$name.yaml" "DMA Protection Disabled" >"$tmp/$name.ours"
  local digest
  digest=$(printf '%s' "DMA Protection Disabled" | $tpm_hash | cut -d' ' -f1)
  check "exactly one event of ours" test "$(grep -c '^--$' "$tmp/$name.ours")" = 1
  check "it is in PCR 7" has_line "$tmp/$name.ours" "  PCRIndex: 7"
  check "it is an EV_EFI_ACTION" has_line "$tmp/$name.ours" "  EventType: EV_EFI_ACTION"
  check "it logs the 23 bytes" has_line "$tmp/$name.ours" "  EventSize: 23"
  check "its $tpm_bank digest is that of the 23 bytes" test "$(grep -A1 -x -F -- \
    "  - AlgorithmId: $tpm_bank" "$tmp/$name.ours" | sed -n 's/^ *Digest: "\(.*\)"$/\1/p')" = "$digest"
  check "it follows PCR 7's separator" \
    test "$(pcr7_sequence "$tmp/$name.yaml" | sed -n '/^EV_SEPARATOR$/,$p' | grep -c -x ours)" = 1
}

# --- the boots' checks -------------------------------------------------------------------
checks_dma_on() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  checks_tpm_seen 2
  section "$log" dmesg >"$tmp/$name.dmesg"
  check "Linux parsed a DRHD at 0xFED90000 with flags 0x1" \
    has_match "$tmp/$name.dmesg" 'DMAR: DRHD base: 0x0*fed90000 flags: 0x1$'
  check "Linux set up the unit at 0xFED90000" \
    has_match "$tmp/$name.dmesg" 'DMAR: dmar0: reg_base_addr fed90000 '
  section "$log" iommu | sed 's/ *$//' >"$tmp/$name.iommu"
  check "the unit holds q35's devices" has_line "$tmp/$name.iommu" \
    "unit dmar0: 0000:00:00.0 0000:00:1f.0 0000:00:1f.2 0000:00:1f.3"
  checks_event_log sha256
  check "no event of ours in the log" no_event_of_ours "$tmp/$name.yaml"
  checks_linux_no_interrupt_remapping
  check "dmarsim lint reports exactly this finding" lint_findings_are "$tmp/$name.dmar" \
    intr-remap-not-offered
}

checks_dma_off() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  checks_tpm_seen 2
  checks_measured 2
}

checks_dma_off_tpm12() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  checks_tpm_seen 12
  checks_measured 12
  check "the log is in the TCG 1.2 SHA-1 format (32-byte headers, no TCG_EfiSpecIDEvent header)" \
    is_sha1_log "$tmp/$name.events" "$tmp/$name.records"
  local ours
  ours=$(awk -v data="$(text_hex "DMA Protection Disabled")" '$5 == data' "$tmp/$name.records")
  check "its event of ours is the simulator's TPM 1.2 model's, byte for byte" \
    test -n "$ours" -a "$ours" = "$(sha1_log_records "$sim/eventlog.bin")"
}

checks_control() {
  local source_file=Library/UpiHostDataLib/UpiHostDataLibDxe.cpp line
  line=$(grep -n -F 'ASSERT(GuidHob != NULL);' "$root/$source_file" | head -n 1 | cut -d: -f1)
  check "stopped at its first assertion" status_is "$name" 0
  check "the HOBs were left out" \
    has_line "$log" "Platform: control boot: the platform's HOBs are left out"
  check "the first assertion is the missing KTI host-data HOB" test \
    "$(grep -m1 '^ASSERT \[' "$log")" = "ASSERT [DmaRemapDxe] $source_file($line): GuidHob != ((void *) 0)"
}

# Without the frequency HOB the PM-timer waits give up.
checks_no_frequency_hob() {
  local timer_line
  timer_line=$(grep -m1 '^AcpiTimerLib: ' "$sim/serial.log" || true)
  checks_reached_linux
  check "the simulator reports the timer that never moves" test -n "$timer_line"
  check "the firmware boot reports it alike" has_line "$log" "$timer_line"
  checks_driver_started
  checks_table_published
  checks_tpm_seen none
}

# The findings of `dmarsim lint` on a table, given the e820 map Linux printed: their
# identifiers, errors and warnings, sorted, one a line (a finding made twice, twice).
lint_findings() { # lint_findings TABLE OUT
  boot_e820 "$log" >"$tmp/$name.e820"
  [ -s "$tmp/$name.e820" ] || return 1
  "$BUILD/dmarsim" lint --memory-map "$tmp/$name.e820" "$1" >"$tmp/$name.lint"
  [ $? -le 1 ] || return 1
  sed -n 's/^  \(error\|warning\) *\[[0-9A-F]*h\] \([a-z0-9-]*\): .*/\2/p' "$tmp/$name.lint" |
    sort >"$2"
}
lint_findings_are() { # lint_findings_are TABLE ID...
  local table=$1
  shift
  lint_findings "$table" "$tmp/$name.findings" &&
    diff -q "$tmp/$name.findings" <(printf '%s\n' "$@" | sed '/^$/d' | sort) >/dev/null
}

# The units and IOMMU groups Linux built: the devices of a unit, of all groups (sorted, one
# a line), and the reserved regions ("START END TYPE") of the group that holds a device.
unit_devices() { # unit_devices LOG UNIT
  section "$1" iommu | sed -n "s/^unit $2: //p" | tr ' ' '\n' | sed '/^$/d' | sort
}
group_devices() { # group_devices LOG
  section "$1" iommu-groups | sed -n 's/^group [0-9]*: //p' | tr ' ' '\n' | sed '/^$/d' | sort
}
group_regions_of() { # group_regions_of LOG DEVICE
  local group
  group=$(section "$1" iommu-groups | awk -v device="$2" '/^group [0-9]+: / {
            for (i = 3; i <= NF; i++) if ($i == device) { sub(":", "", $2); print $2 } }')
  [ -n "$group" ] && section "$1" iommu-groups | sed -n "s/^group $group reserved: //p"
}
# The groups hold the unit's devices, every one of them and no other.
groups_hold_unit() { # groups_hold_unit LOG UNIT
  [ -n "$(group_devices "$1")" ] && diff -q <(unit_devices "$1" "$2") <(group_devices "$1") >/dev/null
}
has_direct_region() { # has_direct_region LOG DEVICE START END
  group_regions_of "$1" "$2" | grep -F -x -q "$3 $4 direct"
}
no_groups() { test -z "$(section "$1" iommu-groups)"; }
count_is() { # count_is FILE EXTENDED-REGEX N
  test "$(grep -c -E -- "$2" "$1")" = "$3"
}
lacks_match() { ! grep -E -q -- "$2" "$1"; }

# The header's flags offer no interrupt remapping: Linux says nothing of it and routes no
# interrupt through a remapping chip (its chips would be named "IR-...").
checks_linux_no_interrupt_remapping() {
  section "$log" irq-chips >"$tmp/$name.chips"
  check "intr-remap-not-offered: Linux lists its interrupt chips" test -s "$tmp/$name.chips"
  check "intr-remap-not-offered: none of them remaps" lacks_match "$tmp/$name.chips" '^IR-'
  check "intr-remap-not-offered: and Linux says nothing of it" \
    lacks_match "$tmp/$name.dmesg" 'Enabled IRQ remapping'
}

checks_all_types() {
  checks_reached_linux
  checks_driver_started
  for type in DRHD RMRR ATSR RHSA SATC; do
    check "the $type inserted" insertions_of_type_are "$log" "$type" Success
  done
  check "the ANDD refused by the insertion rules" insertions_of_type_are "$log" ANDD "Invalid Parameter"
  checks_table_installed
  section "$log" dmesg >"$tmp/$name.dmesg"
  check "Linux parsed the DRHD" has_match "$tmp/$name.dmesg" 'DMAR: DRHD base: 0x0*fed90000 flags: 0x1$'
  check "Linux parsed the RMRR" has_match "$tmp/$name.dmesg" 'DMAR: RMRR base: 0x0*bfffc000 end: 0x0*bfffffff$'
  check "Linux parsed the ATSR" has_match "$tmp/$name.dmesg" 'DMAR: ATSR flags: 0x1$'
  check "Linux parsed the RHSA" \
    has_match "$tmp/$name.dmesg" 'DMAR: RHSA base: 0x0*fed90000 proximity domain: 0x0$'
  check "Linux parsed the SATC" has_match "$tmp/$name.dmesg" 'DMAR: SATC flags: 0x0$'
  check "Linux names no firmware bug" test -z "$(grep -F 'Firmware Bug' "$tmp/$name.dmesg")"
  section "$log" iommu | sed 's/ *$//' >"$tmp/$name.iommu"
  check "the unit holds q35's devices (INCLUDE_PCI_ALL)" has_line "$tmp/$name.iommu" \
    "unit dmar0: 0000:00:00.0 0000:00:1f.0 0000:00:1f.2 0000:00:1f.3"
  check "the IOMMU groups hold the unit's devices, all of them and no other" \
    groups_hold_unit "$log" dmar0
  check "the RMRR is a direct region of the group of its device 00:1f.2" \
    has_direct_region "$log" 0000:00:1f.2 0x00000000bfffc000 0x00000000bfffffff
  checks_linux_no_interrupt_remapping
  check "dmarsim lint finds only that the header offers no interrupt remapping" \
    lint_findings_are "$tmp/$name.dmar" intr-remap-not-offered
}

checks_lint_faults() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  section "$log" dmesg >"$tmp/$name.dmesg"
  section "$log" iommu | sed 's/ *$//' >"$tmp/$name.iommu"
  local sata=0000:00:1f.2 ram='[0x0000000010000000-0x0000000010003fff]'
  local ram_nvs=0x000000000080f000 acpi='[0x000000001f76c000-0x000000001f76dfff]'
  local nvs=0x0000000000820000 unaligned='[0x00000000bfffc000-0x00000000bfffeffe]'
  local below='[0x00000000bfffe000-0x00000000bfffdfff]'
  local acpi_nvs=0x000000001f77d000 reserved_nvs=0x000000001ff77000
  check "drhd-duplicate-base: Linux ignored the INCLUDE_PCI_ALL unit, only 00:1f.2 is translated" \
    test "$(cat "$tmp/$name.iommu")" = "unit dmar0: $sata"
  check "scope-type-reserved: Linux does not support the DRHD's type 6 scope (its one such line)" \
    count_is "$tmp/$name.dmesg" 'DMAR: Unsupported device scope$' 1
  check "rmrr-not-reserved, in RAM: Linux finds no reserved region for it" has_match \
    "$tmp/$name.dmesg" "No firmware reserved region can cover this RMRR \\$ram"
  check "rmrr-not-reserved, in RAM: and calls it a bad RMRR" \
    has_match "$tmp/$name.dmesg" "Your BIOS is broken; bad RMRR \\$ram"
  check "rmrr-not-reserved, in RAM: and maps it direct for 00:1f.2 all the same" \
    has_direct_region "$log" $sata 0x0000000010000000 0x0000000010003fff
  check "rmrr-not-reserved, from RAM into ACPI NVS: Linux says nothing of it" \
    lacks_match "$tmp/$name.dmesg" "Firmware Bug.*$ram_nvs"
  check "rmrr-not-reserved, from RAM into ACPI NVS: and maps it direct for 00:1f.2" \
    has_direct_region "$log" $sata $ram_nvs 0x0000000000810fff
  check "rmrr-not-reserved, in ACPI data: Linux finds no reserved region for it" has_match \
    "$tmp/$name.dmesg" "No firmware reserved region can cover this RMRR \\$acpi"
  check "rmrr-not-reserved, in ACPI data: and calls it a bad RMRR" \
    has_match "$tmp/$name.dmesg" "Your BIOS is broken; bad RMRR \\$acpi"
  check "rmrr-not-reserved, in ACPI data: and maps it direct for 00:1f.2 all the same" \
    has_direct_region "$log" $sata 0x000000001f76c000 0x000000001f76dfff
  check "the RMRR in ACPI NVS, no finding: Linux says nothing of it" \
    lacks_match "$tmp/$name.dmesg" "Firmware Bug.*$nvs"
  check "the RMRR in ACPI NVS: Linux maps it direct for 00:1f.2" \
    has_direct_region "$log" $sata $nvs 0x0000000000821fff
  check "rmrr-not-reserved, from ACPI data into ACPI NVS: Linux says nothing of it" \
    lacks_match "$tmp/$name.dmesg" "Firmware Bug.*$acpi_nvs"
  check "rmrr-not-reserved, from ACPI data into ACPI NVS: and maps it direct for 00:1f.2" \
    has_direct_region "$log" $sata $acpi_nvs 0x000000001f77efff
  check "rmrr-not-reserved, from reserved memory into ACPI NVS: Linux says nothing of it" \
    lacks_match "$tmp/$name.dmesg" "Firmware Bug.*$reserved_nvs"
  check "rmrr-not-reserved, from reserved memory into ACPI NVS: and maps it direct for 00:1f.2" \
    has_direct_region "$log" $sata $reserved_nvs 0x000000001ff78fff
  check "rmrr-overlap: Linux says nothing of the two RMRRs that share a page" \
    lacks_match "$tmp/$name.dmesg" "Firmware Bug.*0x00000000bff0"
  check "rmrr-overlap: and maps both direct for 00:1f.2, as one region" \
    has_direct_region "$log" $sata 0x00000000bff00000 0x00000000bff02fff
  check "rmrr-unaligned: Linux calls the RMRR not ending on a page bad" \
    has_match "$tmp/$name.dmesg" "Your BIOS is broken; bad RMRR \\$unaligned"
  check "rmrr-unaligned: and maps it direct for 00:1f.2 all the same" \
    has_direct_region "$log" $sata 0x00000000bfffc000 0x00000000bfffeffe
  check "rmrr-limit-below-base: Linux calls the RMRR bad" \
    has_match "$tmp/$name.dmesg" "Your BIOS is broken; bad RMRR \\$below"
  check "rhsa-no-drhd: Linux says the RHSA names no unit" \
    has_match "$tmp/$name.dmesg" 'RHSA refers to non-existent DMAR unit at fed91000'
  check "segment-without-drhd: Linux prints the SATC's line" \
    has_match "$tmp/$name.dmesg" 'DMAR: SATC flags: 0x0$'
  check "the SATC's faults draw no firmware bug: the boot's seven are the RMRRs' and the RHSA's" \
    count_is "$tmp/$name.dmesg" 'Firmware Bug' 7
  checks_linux_no_interrupt_remapping
  check "dmarsim lint reports exactly these findings" lint_findings_are "$tmp/$name.dmar" \
    drhd-duplicate-base intr-remap-not-offered rhsa-no-drhd rmrr-limit-below-base \
    rmrr-not-reserved rmrr-not-reserved rmrr-not-reserved rmrr-not-reserved rmrr-not-reserved \
    rmrr-overlap rmrr-unaligned scope-ioapic-hpet-outside-drhd scope-namespace-outside-drhd \
    scope-type-reserved segment-without-drhd
}

# The SATA controller in two DRHDs: the later, q35's unit at 0xFED90000 (dmar1), gets it.
checks_lint_device_twice() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  section "$log" dmesg >"$tmp/$name.dmesg"
  section "$log" iommu | sed 's/ *$//' >"$tmp/$name.iommu"
  check "the earlier DRHD is dmar0 at 0xFED91000, which translates nothing" has_match \
    "$tmp/$name.dmesg" 'DMAR: dmar0: No supported address widths. Not attempting DMA translation.$'
  check "the later DRHD is dmar1, q35's unit" \
    has_match "$tmp/$name.dmesg" 'DMAR: dmar1: reg_base_addr fed90000 '
  check "scope-device-twice: the later unit holds 00:1f.2" \
    test "$(cat "$tmp/$name.iommu")" = "unit dmar1: 0000:00:1f.2"
  check "scope-device-twice: and 00:1f.2 is in an IOMMU group" groups_hold_unit "$log" dmar1
  check "dmarsim lint reports exactly this finding, and the header's" \
    lint_findings_are "$tmp/$name.dmar" intr-remap-not-offered scope-device-twice
}

# Two INCLUDE_PCI_ALL DRHDs: the first (0xFED91000, no registers) gets every device, q35's
# unit none.
checks_lint_include_all_twice() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  section "$log" dmesg >"$tmp/$name.dmesg"
  section "$log" iommu | sed 's/ *$//' >"$tmp/$name.iommu"
  check "the first DRHD is dmar0 at 0xFED91000, which translates nothing" has_match \
    "$tmp/$name.dmesg" 'DMAR: dmar0: No supported address widths. Not attempting DMA translation.$'
  check "q35's unit is dmar1" has_match "$tmp/$name.dmesg" 'DMAR: dmar1: reg_base_addr fed90000 '
  check "drhd-include-all-twice: q35's unit holds no device" \
    test "$(cat "$tmp/$name.iommu")" = "unit dmar1:"
  check "drhd-include-all-twice: and no device is in an IOMMU group" no_groups "$log"
  check "dmarsim lint reports exactly this finding, and the header's" \
    lint_findings_are "$tmp/$name.dmar" drhd-include-all-twice intr-remap-not-offered
}

# The one DRHD 0x800 bytes into q35's unit's page: capabilities of zero.
checks_lint_unaligned_base() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  section "$log" dmesg >"$tmp/$name.dmesg"
  check "drhd-unaligned-base: Linux reads capabilities of zero at 0xFED90800" \
    has_match "$tmp/$name.dmesg" 'DMAR: dmar0: reg_base_addr fed90800 ver 0:0 cap 0 ecap 0$'
  check "drhd-unaligned-base: and does not translate" has_match \
    "$tmp/$name.dmesg" 'DMAR: dmar0: No supported address widths. Not attempting DMA translation.$'
  check "drhd-unaligned-base: no unit, no IOMMU group" \
    test -z "$(section "$log" iommu)$(section "$log" iommu-groups)"
  check "dmarsim lint reports exactly this finding, and the header's" \
    lint_findings_are "$tmp/$name.dmar" drhd-unaligned-base intr-remap-not-offered
}

# The one DRHD 8 bytes into q35's unit's registers: Linux panics before the init runs, so
# the table linted is the one the platform application installed, the simulator's.
checks_lint_unaligned_panic() {
  check "the kernel panicked, as boot.sh --expect-panic wants" status_is "$name" 0
  checks_memory_map
  checks_driver_started
  check "every insertion Success" insertions_succeed "$log" "$profile"
  check "the driver's DMAR installed" has_line "$log" \
    "Platform: install the driver's DMAR ($(dmar_size "$sim/DMAR.dat") bytes): Success"
  check "drhd-unaligned-base: Linux reads q35's extended capabilities as the capabilities" \
    has_match "$log" 'DMAR: dmar0: reg_base_addr fed90008 ver 0:6 cap f00f4a ecap 0$'
  check "drhd-unaligned-base: and panics driving the unit" \
    has_match "$log" 'Kernel panic - not syncing: DMAR hardware is malfunctioning$'
  check "dmarsim lint on the installed table reports exactly this finding, and the header's" \
    lint_findings_are "$sim/DMAR.dat" drhd-unaligned-base intr-remap-not-offered
}

# A DRHD inside the registers of q35's unit: Linux cannot reserve both and refuses the table.
checks_lint_register_overlap() {
  checks_reached_linux
  checks_driver_started
  checks_table_published
  section "$log" dmesg >"$tmp/$name.dmesg"
  check "drhd-unaligned-base: Linux cannot reserve the registers of q35's unit" \
    has_match "$tmp/$name.dmesg" "DMAR: Can't reserve memory$"
  check "drhd-unaligned-base: and refuses the table" \
    has_match "$tmp/$name.dmesg" 'DMAR: Parse DMAR table failure\.$'
  check "drhd-unaligned-base: no unit, no IOMMU group" \
    test -z "$(section "$log" iommu)$(section "$log" iommu-groups)"
  check "dmarsim lint reports exactly this finding, and the header's" \
    lint_findings_are "$tmp/$name.dmar" drhd-unaligned-base intr-remap-not-offered
}

# --- the boots under Xen ------------------------------------------------------------------
# Xen's lines of a boot, without its log prefix and the tag some of them carry after it:
# the checks match on the rest of the line.
xen_lines() { sed -n 's/^(XEN) //p' "$1" | sed 's/^\[[A-Za-z-]*\] *//'; }

# The application started Xen from the volume, and Xen found the driver's table (the
# simulator's size, the driver's OEM identifiers).
checks_xen_started() {
  xen_lines "$log" >"$tmp/$name.xen"
  check "the application starts Xen, as the volume holds xen.efi" has_line "$log" \
    "Platform: the table's consumer: Xen (the volume holds xen.efi)"
  check "LoadImage xen.efi Success" has_line "$log" "Platform: LoadImage xen.efi: Success"
  check "Xen's loader reads xen.cfg beside it" has_line "$log" "Using configuration file 'xen.cfg'"
  check "Xen finds the driver's DMAR" has_match "$tmp/$name.xen" \
    "^ACPI: DMAR [0-9A-F]+, $(printf %04X "$(dmar_size "$sim/DMAR.dat")") \\(r1 QUOR   ZN_TB4 "
  checks_memory_map
}
# Dom0 ran its init to the end and Xen powered the machine off; the table was Xen's alone.
checks_xen_reached_dom0() {
  check "QEMU ended before its timeout" status_is "$name" 0
  check "dom0's initramfs reported to its end" has_line "$log" "@@ end"
  check "Xen powered the machine off" has_line "$tmp/$name.xen" "Entering ACPI S5 state."
  check "dom0 sees no DMAR table: Xen keeps it" section_is "$log" dmar-table
}
# q35's unit, as its DRHD with INCLUDE_PCI_ALL and the IOAPIC's scope describes it, set up.
checks_xen_unit() {
  check "Xen reads the host address width" has_line "$tmp/$name.xen" "Host address width 46"
  check "Xen parses the DRHD at 0xFED90000" has_line "$tmp/$name.xen" "dmaru->address = fed90000"
  check "its registers are q35's unit's" has_line "$tmp/$name.xen" "cap = d2008c22260206 ecap = f00f4a"
  check "its scope holds the IOAPIC" has_line "$tmp/$name.xen" "IOAPIC: 0000:ff:00.0"
  check "it has INCLUDE_PCI_ALL" has_line "$tmp/$name.xen" "flags: INCLUDE_ALL"
  check "Xen sets up the one unit" count_is "$tmp/$name.xen" ' iommu [0-9]+ supported page sizes: ' 1
  check "I/O virtualisation enabled" has_line "$tmp/$name.xen" "I/O virtualisation enabled"
}
# The unit offers interrupt remapping, the header's flags do not: Xen turns it off.
checks_xen_no_interrupt_remapping() {
  check "intr-remap-not-offered: Xen finds the unit can remap interrupts" \
    has_match "$tmp/$name.xen" ' Interrupt Remapping enabled\.$'
  check "intr-remap-not-offered: Xen says the platform firmware does not support it" \
    has_line "$tmp/$name.xen" "Platform firmware does not support interrupt remapping"
  check "intr-remap-not-offered: and turns it off" \
    has_line "$tmp/$name.xen" "Interrupt remapping disabled"
}
# Xen's verdict when it refuses the table: no unit, no DMA remapping.
checks_xen_refused() {
  check "Xen refuses the table" has_match "$tmp/$name.xen" '^Failed to parse ACPI DMAR\.'
  check "and remaps no DMA" has_line "$tmp/$name.xen" "I/O virtualisation disabled"
}
# Xen's panic, as the line after "Panic on CPU 0:".
xen_panic_is() { # xen_panic_is XEN-LINES REASON
  test "$(sed -n '/^Panic on CPU 0:$/{n;p;q}' "$1")" = "$2"
}
# `dmarsim lint` on the table the application installed (dom0 cannot export it), given
# Xen's memory map.
xen_lint_findings_are() { lint_findings_are "$sim/DMAR.dat" "$@"; }

checks_xen_dma_on() {
  checks_xen_started
  checks_xen_reached_dom0
  checks_driver_started
  check "every insertion Success" insertions_succeed "$log" "$profile"
  checks_table_replaced
  checks_xen_unit
  checks_xen_no_interrupt_remapping
  check "dmarsim lint reports exactly this finding" xen_lint_findings_are intr-remap-not-offered
}

checks_xen_all_types() {
  checks_xen_started
  checks_xen_reached_dom0
  checks_driver_started
  checks_table_replaced
  checks_xen_unit
  check "Xen parses the RMRR, for 00:1f.2" lines_in_order "$tmp/$name.xen" \
    "found ACPI_DMAR_RMRR:" "endpoint: 0000:00:1f.2"
  check "and says nothing of its region, which is reserved memory" \
    lacks_match "$tmp/$name.xen" '^RMRR \['
  check "Xen parses the ATSR, for all ports" lines_in_order "$tmp/$name.xen" \
    "found ACPI_DMAR_ATSR:" "atsru->all_ports: 1" "flags: ALL_PORTS"
  check "Xen parses the RHSA of the unit" has_line "$tmp/$name.xen" \
    "rhsau->address: fed90000 rhsau->proximity_domain: 0"
  check "Xen passes over the SATC: four structures found, the DRHD, RMRR, ATSR and RHSA" \
    test "$(grep -c '^found ACPI_DMAR_' "$tmp/$name.xen")" = 4
  checks_xen_no_interrupt_remapping
  check "dmarsim lint reports exactly this finding" xen_lint_findings_are intr-remap-not-offered
}

# A scope of a reserved type, the RMRRs of 00:1f.2 in memory of each kind, one not ending on
# a page, an RHSA naming no unit: Xen warns of the RMRRs outside memory of one kind, says
# nothing of the others, and translates with all of them.
checks_xen_lint_faults() {
  checks_xen_started
  checks_xen_reached_dom0
  checks_driver_started
  check "every insertion Success" insertions_succeed "$log" "$profile"
  checks_table_replaced
  checks_xen_unit
  check "scope-type-reserved: Xen does not know the DRHD's type 6 scope (its one such line)" \
    count_is "$tmp/$name.xen" '^Unknown scope type 0x6$' 1
  local warns='not in reserved memory; need "iommu_inclusive_mapping=1"?'
  check "Xen parses the seven RMRRs, each for 00:1f.2" \
    test "$(grep -c -x 'endpoint: 0000:00:1f.2' "$tmp/$name.xen")" = 7
  check "rmrr-not-reserved, in RAM: Xen warns" has_line "$tmp/$name.xen" "RMRR [10000000,10003fff] $warns"
  check "rmrr-not-reserved, from RAM into ACPI NVS: Xen warns" \
    has_line "$tmp/$name.xen" "RMRR [80f000,810fff] $warns"
  check "rmrr-not-reserved, in ACPI data: Xen says nothing" lacks_match "$tmp/$name.xen" '^RMRR \[1f76c000,'
  check "rmrr-not-reserved, from ACPI data into ACPI NVS: Xen warns" \
    has_line "$tmp/$name.xen" "RMRR [1f77d000,1f77efff] $warns"
  check "rmrr-not-reserved, from reserved memory into ACPI NVS: Xen warns" \
    has_line "$tmp/$name.xen" "RMRR [1ff77000,1ff78fff] $warns"
  check "the RMRR in ACPI NVS: Xen says nothing" lacks_match "$tmp/$name.xen" '^RMRR \[820000,'
  check "rmrr-unaligned: Xen says nothing of the RMRR not ending on a page" \
    lacks_match "$tmp/$name.xen" 'bfffc000'
  check "Xen warns of those four RMRRs only" count_is "$tmp/$name.xen" '^RMRR \[' 4
  check "rhsa-no-drhd: Xen parses the RHSA and says nothing" lines_in_order "$tmp/$name.xen" \
    "rhsau->address: fed91000 rhsau->proximity_domain: 0" "I/O virtualisation enabled"
  checks_xen_no_interrupt_remapping
  check "dmarsim lint reports exactly these findings" xen_lint_findings_are intr-remap-not-offered \
    rhsa-no-drhd rmrr-not-reserved rmrr-not-reserved rmrr-not-reserved rmrr-not-reserved \
    rmrr-not-reserved rmrr-unaligned scope-type-reserved
}

# Two INCLUDE_PCI_ALL DRHDs in segment 0: Xen allows one and refuses the table.
checks_xen_lint_include_all_twice() {
  check "stopped at Xen's verdict" status_is "$name" 0
  checks_xen_started
  checks_driver_started
  checks_table_replaced
  check "Xen parses both DRHDs" lines_in_order "$tmp/$name.xen" \
    "dmaru->address = fed91000" "dmaru->address = fed90000"
  check "drhd-include-all-twice: Xen allows one INCLUDE_PCI_ALL unit" \
    has_line "$tmp/$name.xen" "Only one INCLUDE_ALL device scope is allowed"
  checks_xen_refused
  check "dmarsim lint reports exactly this finding, and the header's" \
    xen_lint_findings_are drhd-include-all-twice intr-remap-not-offered
}

# An RMRR ending below its base: Xen refuses the table without a word of the RMRR.
checks_xen_lint_limit_below_base() {
  check "stopped at Xen's verdict" status_is "$name" 0
  checks_xen_started
  checks_driver_started
  checks_table_replaced
  check "Xen parses the RMRR, for 00:1f.2" lines_in_order "$tmp/$name.xen" \
    "found ACPI_DMAR_RMRR:" "endpoint: 0000:00:1f.2"
  check "rmrr-limit-below-base: and says nothing of it" lacks_match "$tmp/$name.xen" '^(RMRR|Overlapping)'
  checks_xen_refused
  check "dmarsim lint reports exactly this finding, and the header's" \
    xen_lint_findings_are intr-remap-not-offered rmrr-limit-below-base
}

# Two RMRRs that share a page: Xen refuses the table.
checks_xen_lint_rmrr_overlap() {
  check "stopped at Xen's verdict" status_is "$name" 0
  checks_xen_started
  checks_driver_started
  checks_table_replaced
  check "rmrr-overlap: Xen finds the RMRRs overlap" has_line "$tmp/$name.xen" \
    "Overlapping RMRRs [bff00000,bff01fff] and [bff01000,bff02fff]"
  checks_xen_refused
  check "dmarsim lint reports exactly this finding, and the header's" \
    xen_lint_findings_are intr-remap-not-offered rmrr-overlap
}

# Two DRHDs on q35's unit's registers: Xen sets up two units there and hangs.
checks_xen_lint_duplicate_base() {
  check "Xen hung, as boot.sh --expect-hang wants" status_is "$name" 0
  checks_xen_started
  checks_driver_started
  checks_table_replaced
  check "drhd-duplicate-base: Xen parses both DRHDs on 0xFED90000" \
    count_is "$tmp/$name.xen" '^dmaru->address = fed90000$' 2
  check "drhd-duplicate-base: and sets up two units" \
    count_is "$tmp/$name.xen" ' iommu [01] supported page sizes: ' 2
  check "drhd-duplicate-base: one never completes an invalidation: the hang line" \
    has_match "$tmp/$name.xen" 'wait descriptor taking too long$'
  check "dmarsim lint reports exactly this finding, and the header's" \
    xen_lint_findings_are drhd-duplicate-base intr-remap-not-offered
}

# The one DRHD 0x800 bytes into q35's unit's page: Xen drives what answers there and panics.
checks_xen_lint_unaligned_base() {
  check "Xen panicked, as boot.sh --expect-panic wants" status_is "$name" 0
  checks_xen_started
  checks_driver_started
  checks_table_replaced
  check "drhd-unaligned-base: Xen reads capabilities of zero at 0xFED90800" lines_in_order \
    "$tmp/$name.xen" "dmaru->address = fed90800" "cap = 0 ecap = 0"
  check "drhd-unaligned-base: and panics waiting for the unit" \
    xen_panic_is "$tmp/$name.xen" "DMAR hardware malfunction"
  check "dmarsim lint reports exactly this finding, and the header's" \
    xen_lint_findings_are drhd-unaligned-base intr-remap-not-offered
}

# A DRHD inside the registers of q35's unit: Xen maps both, and panics on the one that does
# not answer.
checks_xen_lint_register_overlap() {
  check "Xen panicked, as boot.sh --expect-panic wants" status_is "$name" 0
  checks_xen_started
  checks_driver_started
  checks_table_replaced
  check "drhd-unaligned-base: Xen takes both units, the registers of one inside the other's" \
    lines_in_order "$tmp/$name.xen" "dmaru->address = fed90800" "dmaru->address = fed90000"
  check "drhd-unaligned-base: and panics waiting for a unit" \
    xen_panic_is "$tmp/$name.xen" "DMAR hardware malfunction"
  check "dmarsim lint reports exactly this finding, and the header's" \
    xen_lint_findings_are drhd-unaligned-base intr-remap-not-offered
}

# Started from the shell with consumer=linux, the application starts the kernel though the
# volume holds xen.efi.
checks_load_option() {
  check "stopped as the application starts the kernel" status_is "$name" 0
  check "the shell started the application" has_line "$log" "Platform: the platform application starts"
  check "the load option chose Linux" has_line "$log" \
    "Platform: the table's consumer: Linux (the load option names it)"
  check "LoadImage vmlinuz Success" has_line "$log" "Platform: LoadImage vmlinuz: Success"
}

for boot_name in "${names[@]}"; do
  enter "$boot_name"
  checks=checks_${boot_name//-/_}
  if declare -F "$checks" >/dev/null; then "$checks"; else check "has its function $checks" false; fi
done

echo "firmware test: logs under $BUILD/firmware/ (${names[*]})"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
