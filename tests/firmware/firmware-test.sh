#!/usr/bin/env bash
# The firmware test: four boots of the driver in stock firmware, in parallel, and strict
# checks of what the platform application, the driver, Linux and the TPM left on COM1.
#
#   tests/firmware/firmware-test.sh [BUILD]
#
# - qemu-q35 (DMA remapping on): the driver starts, every insertion succeeds, the
#   firmware's DMAR is replaced, no breakpoint is taken; Linux parses the DRHD at
#   0xFED90000 with INCLUDE_PCI_ALL and puts q35's devices under the unit; the DMAR Linux
#   exports equals `dmarsim run` on the same profile byte for byte, and so do the
#   protocol's option bytes; nothing of ours is in PCR[7].
# - qemu-q35-dma-off (DmaRemapEnabled 0): the event log holds one EV_EFI_ACTION
#   "DMA Protection Disabled" in PCR 7 with the SHA-256 of those 23 bytes, and PCR[7]
#   replayed from the log equals the TPM's.
# - control: the same platform without its HOBs ends at the first assertion (QEMU is
#   stopped as soon as it appears).
# - no-frequency-hob: without the frequency HOB the ACPI-timer constructor looks for the
#   PM timer where q35 has none; it gives up after its bounded reads, reports it as the
#   simulator does, and the driver starts and publishes the same table.
# A boot is retried only when it reached its timeout (boot.sh); a failed check never is.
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

passed=0
failed=0
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
    echo "ok      $what"
  else
    failed=$((failed + 1))
    echo "FAILED  $what"
  fi
}

on=$root/profiles/qemu-q35.toml
off=$root/profiles/qemu-q35-dma-off.toml
nohob=$root/profiles/qemu-q35-no-frequency-hob.toml
accel=$("$here/boot.sh" --probe-accel)
echo "firmware test: accelerator $accel"
start=$(date +%s)

"$here/boot.sh" --accel "$accel" --name dma-on "$on" >"$tmp/dma-on.out" 2>&1 &
pids+=($!)
"$here/boot.sh" --accel "$accel" --name dma-off "$off" >"$tmp/dma-off.out" 2>&1 &
pids+=($!)
"$here/boot.sh" --accel "$accel" --name control --control --no-tpm \
  --stop-at '^ASSERT \[' "$on" >"$tmp/control.out" 2>&1 &
pids+=($!)
"$here/boot.sh" --accel "$accel" --name no-frequency-hob --no-tpm "$nohob" \
  >"$tmp/no-frequency-hob.out" 2>&1 &
pids+=($!)
"$BUILD/dmarsim" run --profile "$on" --out "$tmp/sim-dma-on" >"$tmp/sim-dma-on.out" 2>&1
"$BUILD/dmarsim" run --profile "$off" --out "$tmp/sim-dma-off" >"$tmp/sim-dma-off.out" 2>&1
"$BUILD/dmarsim" run --profile "$nohob" --out "$tmp/sim-no-frequency-hob" \
  >"$tmp/sim-no-frequency-hob.out" 2>&1

declare -A status
names=(dma-on dma-off control no-frequency-hob)
for i in 0 1 2 3; do
  status[${names[$i]}]=0
  wait "${pids[$i]}" || status[${names[$i]}]=$?
  cat "$tmp/${names[$i]}.out"
done
pids=()
echo "firmware test: boots took $(($(date +%s) - start)) s"

for name in "${names[@]}"; do
  tr -d '\r' <"$BUILD/firmware/$name/serial.log" >"$tmp/$name.log" 2>/dev/null || : >"$tmp/$name.log"
done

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

# The event records of a tpm2_eventlog listing whose event text is this, one per line
# group separated by "--".
events_with_text() { # events_with_text YAML TEXT
  awk -v text="    $2" '
    /^- EventNum:/ { if (keep) { print record; print "--" } record = $0; keep = 0; next }
    /^pcrs:/ { if (keep) { print record; print "--" } record = ""; keep = 0 }
    { if (record != "") { record = record "\n" $0; if ($0 == text) keep = 1 } }
    END { if (keep) { print record; print "--" } }' "$1"
}
# PCR 7 of the sha256 bank as tpm2_eventlog replays it, lower-case hex without 0x.
replayed_pcr7() {
  awk '/^pcrs:/ { p = 1 } p && /^  sha256:/ { s = 1; next } p && s && /^  [a-z]/ { s = 0 }
       p && s && $1 == "7" { sub(/^0x/, "", $3); print tolower($3) }' "$1"
}
tpm_pcr7() { section "$1" pcr7-sha256 | tr 'A-F' 'a-f'; }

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

# --- DMA remapping on -----------------------------------------------------------------
log=$tmp/dma-on.log
check "dma-on: QEMU ended before its timeout" status_is dma-on 0
check "dma-on: the initramfs reported to its end" has_line "$log" "@@ end"
check "dma-on: StartImage Success" has_line "$log" "Platform: StartImage DmaRemapDxe.efi: Success"
check "dma-on: the protocol's options are the simulator's" same_options "$log" "$tmp/sim-dma-on.out"
check "dma-on: every insertion Success" insertions_succeed "$log" "$on"
check "dma-on: the firmware's DMAR found" has_line "$log" "Platform: find the firmware's DMAR: Success"
check "dma-on: the firmware's DMAR uninstalled" \
  has_line "$log" "Platform: uninstall the firmware's DMAR: Success"
check "dma-on: the driver's DMAR installed" has_line "$log" \
  "Platform: install the driver's DMAR ($(dmar_size "$tmp/sim-dma-on/DMAR.dat") bytes): Success"
check "dma-on: no breakpoint taken" has_line "$log" "Platform: breakpoints taken: 0"
check "dma-on: no assertion" no_assertion "$log"
section "$log" dmesg >"$tmp/dma-on.dmesg"
check "dma-on: Linux parsed a DRHD at 0xFED90000 with flags 0x1" \
  has_match "$tmp/dma-on.dmesg" 'DMAR: DRHD base: 0x0*fed90000 flags: 0x1$'
check "dma-on: Linux set up the unit at 0xFED90000" \
  has_match "$tmp/dma-on.dmesg" 'DMAR: dmar0: reg_base_addr fed90000 '
section "$log" iommu | sed 's/ *$//' >"$tmp/dma-on.iommu"
check "dma-on: the unit holds q35's devices" has_line "$tmp/dma-on.iommu" \
  "unit dmar0: 0000:00:00.0 0000:00:1f.0 0000:00:1f.2 0000:00:1f.3"
check "dma-on: Linux exported a DMAR" section_bytes "$log" dmar-table "$tmp/dma-on.dmar"
check "dma-on: Linux's DMAR equals dmarsim run's, byte for byte" \
  same_bytes "$tmp/dma-on.dmar" "$tmp/sim-dma-on/DMAR.dat"
check "dma-on: Linux exported the event log" section_bytes "$log" event-log "$tmp/dma-on.events"
tpm2_eventlog "$tmp/dma-on.events" >"$tmp/dma-on.yaml" 2>"$tmp/dma-on.yaml.err"
no_event_of_ours() { # a decoded log with events, none of them ours
  grep -q '^- EventNum:' "$1" && test -z "$(events_with_text "$1" "DMA Protection Disabled")"
}
check "dma-on: no event of ours in the log" no_event_of_ours "$tmp/dma-on.yaml"
check "dma-on: replayed PCR[7] equals the TPM's" \
  test -n "$(tpm_pcr7 "$log")" -a "$(replayed_pcr7 "$tmp/dma-on.yaml")" = "$(tpm_pcr7 "$log")"

# --- DMA remapping off ----------------------------------------------------------------
log=$tmp/dma-off.log
check "dma-off: QEMU ended before its timeout" status_is dma-off 0
check "dma-off: the initramfs reported to its end" has_line "$log" "@@ end"
check "dma-off: StartImage Success" has_line "$log" "Platform: StartImage DmaRemapDxe.efi: Success"
check "dma-off: the protocol's options are the simulator's" \
  same_options "$log" "$tmp/sim-dma-off.out"
check "dma-off: End of DXE measured" lines_in_order "$log" "ExtendPCR7CallBack START" \
  "TpmMeasureAndLogData Successfully" "ExtendPCR7CallBack END" "Platform: signal End of DXE: Success"
check "dma-off: no breakpoint taken" has_line "$log" "Platform: breakpoints taken: 0"
check "dma-off: Linux exported the event log" section_bytes "$log" event-log "$tmp/dma-off.events"
tpm2_eventlog "$tmp/dma-off.events" >"$tmp/dma-off.yaml" 2>"$tmp/dma-off.yaml.err"
events_with_text "$tmp/dma-off.yaml" "DMA Protection Disabled" >"$tmp/dma-off.ours"
digest=$(printf '%s' "DMA Protection Disabled" | sha256sum | cut -d' ' -f1)
check "dma-off: exactly one event of ours" test "$(grep -c '^--$' "$tmp/dma-off.ours")" = 1
check "dma-off: it is in PCR 7" has_line "$tmp/dma-off.ours" "  PCRIndex: 7"
check "dma-off: it is an EV_EFI_ACTION" has_line "$tmp/dma-off.ours" "  EventType: EV_EFI_ACTION"
check "dma-off: it logs the 23 bytes" has_line "$tmp/dma-off.ours" "  EventSize: 23"
check "dma-off: its SHA-256 is that of the 23 bytes" \
  test "$(grep -A1 -x -F -- "  - AlgorithmId: sha256" "$tmp/dma-off.ours" | sed -n 's/^ *Digest: "\(.*\)"$/\1/p')" = "$digest"
check "dma-off: replayed PCR[7] equals the TPM's" \
  test -n "$(tpm_pcr7 "$log")" -a "$(replayed_pcr7 "$tmp/dma-off.yaml")" = "$(tpm_pcr7 "$log")"
check "dma-off: Linux exported a DMAR" section_bytes "$log" dmar-table "$tmp/dma-off.dmar"
check "dma-off: Linux's DMAR equals dmarsim run's, byte for byte" \
  same_bytes "$tmp/dma-off.dmar" "$tmp/sim-dma-off/DMAR.dat"

# --- control: no HOBs -----------------------------------------------------------------
log=$tmp/control.log
source_file=Library/UpiHostDataLib/UpiHostDataLibDxe.cpp
line=$(grep -n -F 'ASSERT(GuidHob != NULL);' "$root/$source_file" | head -n 1 | cut -d: -f1)
check "control: stopped at its first assertion" status_is control 0
check "control: the HOBs were left out" \
  has_line "$log" "Platform: control boot: the platform's HOBs are left out"
check "control: the first assertion is the missing KTI host-data HOB" test \
  "$(grep -m1 '^ASSERT \[' "$log")" = "ASSERT [DmaRemapDxe] $source_file($line): GuidHob != ((void *) 0)"

# --- no frequency HOB: the PM-timer waits give up ------------------------------------
log=$tmp/no-frequency-hob.log
timer_line=$(grep -m1 '^AcpiTimerLib: ' "$tmp/sim-no-frequency-hob/serial.log" || true)
check "no-frequency-hob: QEMU ended before its timeout" status_is no-frequency-hob 0
check "no-frequency-hob: the initramfs reported to its end" has_line "$log" "@@ end"
check "no-frequency-hob: the simulator reports the timer that never moves" test -n "$timer_line"
check "no-frequency-hob: the firmware boot reports it alike" has_line "$log" "$timer_line"
check "no-frequency-hob: StartImage Success" \
  has_line "$log" "Platform: StartImage DmaRemapDxe.efi: Success"
check "no-frequency-hob: no breakpoint taken" has_line "$log" "Platform: breakpoints taken: 0"
check "no-frequency-hob: Linux exported a DMAR" \
  section_bytes "$log" dmar-table "$tmp/no-frequency-hob.dmar"
check "no-frequency-hob: Linux's DMAR equals dmarsim run's, byte for byte" \
  same_bytes "$tmp/no-frequency-hob.dmar" "$tmp/sim-no-frequency-hob/DMAR.dat"

echo "firmware test: logs under $BUILD/firmware/ (${names[*]})"
echo "$passed passed, $failed failed"
[ "$failed" = 0 ]
