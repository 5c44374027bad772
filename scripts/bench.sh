#!/usr/bin/env bash
# Builds the benchmarks (Release, in build-bench/ or $KQ_BENCH_BUILD_DIR) and prints one table of
# figures, each a ratio against a baseline measured in the same run: the machine may be shared and
# noisy, so no figure is an absolute time held against a fixed limit. The exceptions are the
# stalls of the window's thread, held against the 50 ms a user notices (their baseline column is
# the heartbeat that measures them).
#
#   scripts/bench.sh              every figure, KQ_BENCH_RUNS (default 9) runs per process timing
#   KQ_BENCH_ONLY="window editor" scripts/bench.sh
#                                 only those groups: core (files and flash through the command
#                                 line, HEX, catalogue, memory), editor (the hex editor), window
#                                 (start-up and stalls of the main window), chipselect,
#                                 checksums (sum, CRC-32 and SHA-256 of 64 MiB),
#                                 production (parts per hour of `produce` with its store),
#                                 gang (parts per hour of `produce --all` on 1, 2, 4 and 8 programmers)
#
# bench/README.md explains what each row measures.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${KQ_BENCH_BUILD_DIR:-$top/build-bench}
runs=${KQ_BENCH_RUNS:-9}
jobs=${KQ_BENCH_JOBS:-2}
only=${KQ_BENCH_ONLY:-}
# want GROUP: the group is run (every group when KQ_BENCH_ONLY is empty)
want() { [ -z "$only" ] || [[ " ${only//,/ } " == *" $1 "* ]]; }
for g in ${only//,/ }; do
    case $g in
    core | editor | window | chipselect | checksums | production | gang) ;;
    *)
        echo "bench: KQ_BENCH_ONLY names no group '$g' (groups: core editor window chipselect checksums production gang)" >&2
        exit 2
        ;;
    esac
done

# The baselines only the benchmarks run (the build's own packages are setup.sh's): flashrom,
# objcopy (binutils), srec_cat (srecord), zlib's CRC-32 and rhash for the checksums of a file.
BENCH_PACKAGES=(flashrom binutils srecord zlib1g-dev rhash)
"$top/scripts/setup.sh" "${BENCH_PACKAGES[@]}"
if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKQ_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" --target bench_programs -j"$jobs" >/dev/null

cli=$build/bin/kq3857v-cli
benchdir=$build/bench
proc=("$benchdir/proc_bench" --runs "$runs")

# The files live in memory (/dev/shm) unless KQ_BENCH_TMP names another folder: on a disk the
# figures swing with whatever else the disk is doing, mostly in our atomic saves, which flush their
# data to the disk (flashrom's files are never flushed). One row below repeats our read on disk.
tmproot=${KQ_BENCH_TMP:-}
if [ -z "$tmproot" ]; then
    tmproot=/dev/shm
    [ -d "$tmproot" ] && [ -w "$tmproot" ] || tmproot=${TMPDIR:-/tmp}
fi
work=$(mktemp -d "$tmproot/kq-bench.XXXXXX")
disk=$(mktemp -d "${TMPDIR:-/tmp}/kq-bench-disk.XXXXXX")
trap 'rm -rf "$work" "$disk"' EXIT
cd "$work"
mkdir config

rows=()
# row FIGURE OURS BASELINE RATIO GOAL MET [BEST]: BEST is the ratio of the fastest runs of each
row() { rows+=("$1|$2|$3|$4|$5|$6|${7:--}"); }
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }
# timed NAME ARGS...: proc_bench's result line; a failed run ends the benchmark.
timed() {
    local name=$1
    shift
    local out
    if ! out=$("${proc[@]}" "$@"); then
        echo "bench: '$name' failed ($out)" >&2
        exit 1
    fi
    echo "$out"
}
# line N TEXT: the Nth line of TEXT (proc_bench prints one line a group)
line() { sed -n "$1p" <<<"$2"; }
# same FILE EXPECTED WHAT: a result with other bytes than expected ends the benchmark.
same() { cmp -s "$1" "$2" || { echo "bench: $3 gave other bytes ($1)" >&2; exit 1; }; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
atLeast() { awk -v r="$1" -v g="$2" 'BEGIN { print (r >= g) ? "yes" : "NO" }'; }
ms2() { awk -v s="$1" 'BEGIN { printf "%.2f ms", s * 1000 }'; }
atMost() { awk -v r="$1" -v g="$2" 'BEGIN { print (r <= g) ? "yes" : "NO" }'; }
below() { awk -v r="$1" -v g="$2" 'BEGIN { print (r < g) ? "yes" : "NO" }'; }

# --- core: the command line, files, catalogue and memory (groups 1 to 5) -------------------------
coreRows() {
    mib=$((1 << 20))
    flash=$((16 * mib))
    big=$((32 * mib))
    otp=768 # the W25Q128JV and W25Q256JV records carry three 256-byte security registers

    # Two different 16 MiB contents, so every write really changes the chip.
    head -c "$flash" /dev/urandom >a.bin
    head -c "$flash" /dev/urandom >b.bin
    # The simulator's image file holds the OTP area after the main array.
    ff() { head -c "$1" /dev/zero | tr '\0' '\377'; }
    { cat a.bin; ff $otp; } >sim-a.img
    { cat b.bin; ff $otp; } >sim-b.img
    # An erased chip, for the writes that need no erase.
    ff "$flash" >e.bin
    { cat e.bin; ff $otp; } >sim-e.img

    # --- 1. checksum against memcpy ------------------------------------------------------------------
    sum=$("$benchdir/checksum_bench")
    sumRatio=$(sed -n 's/.*checksum\/memcpy speed ratio: \([0-9.]*\).*/\1/p' <<<"$sum")
    sumSpeed=$(sed -n 's/^checksum of 32 MiB: \([0-9]*\) MiB\/s, memcpy: \([0-9]*\) MiB\/s.*/\1 \2/p' <<<"$sum")
    row "checksum of 32 MiB vs memcpy (speed)" "${sumSpeed% *} MiB/s" "${sumSpeed#* } MiB/s" "$sumRatio" ">= 1" \
        "$(atLeast "$sumRatio" 1)"

    # --- 1b. the compare's diff against memcmp ---------------------------------------------------------
    dif=$("$benchdir/diff_bench")
    difRatio=$(sed -n 's/.*diff\/memcmp speed ratio: \([0-9.]*\).*/\1/p' <<<"$dif")
    difSpeed=$(sed -n 's/^diff of 16 MiB: \([0-9]*\) MiB\/s, memcmp: \([0-9]*\) MiB\/s.*/\1 \2/p' <<<"$dif")
    row "compare's diff of 16 MiB vs memcmp (speed)" "${difSpeed% *} MiB/s" "${difSpeed#* } MiB/s" "$difRatio" \
        ">= 0.5" "$(atLeast "$difRatio" 0.5)"

    # --- 2. 16 MiB SPI flash through the simulator against flashrom's dummy ---------------------------
    # --sim-speed 1000000 makes the simulated chip's own delays vanish, so the figures are host work.
    # Runs with an erase use 2000: at a million, one real nanosecond is a simulated millisecond and
    # the erase's 250 s time budget is 250 us of real time, which a busy host overruns now and then
    # (the erase then fails, correctly). At 2000 the erase itself takes 20 ms of real time, counted in
    # our figure, and the budget leaves 125 ms for the host's own hiccups.
    ours=("$cli" --config "$work/config" --simulate -c W25Q128JV)
    dummy=dummy:emulate=W25Q128FV,image= # flashrom's emulated chip, kept in the file named after it
    # The first run installs the language files into the fresh config folder: not a timed run.
    "${ours[@]}" --sim-speed 1000000 info >/dev/null 2>&1 || true

    reads=$(timed "reads" --before "cp sim-a.img sim-r.img" -- "${ours[@]}" --sim-image sim-r.img --sim-speed 1000000 read out.bin \
        :: --before "cp a.bin fr-r.img; rm -f fr-out.bin" -- flashrom -p ${dummy}fr-r.img -c W25Q128.V -r fr-out.bin)
    oRead=$(line 1 "$reads")
    fRead=$(line 2 "$reads")
    same out.bin a.bin "our read"
    same fr-out.bin a.bin "flashrom's read"

    # Like against like: our write onto an erased chip against flashrom writing an erased chip
    # (it reads the chip, finds nothing to erase and writes), our erase+write against flashrom's
    # -w -n on a chip full of other data (it reads, erases, writes), and with the verify against -w.
    writes=$(timed "writes" \
        --before "cp sim-e.img sim-w.img" -- "${ours[@]}" --sim-image sim-w.img --sim-speed 1000000 write b.bin \
        :: --before "cp sim-a.img sim-ew.img" -- "${ours[@]}" --sim-image sim-ew.img --sim-speed 2000 \
        auto --steps 'ERASE|WRITE' b.bin \
        :: --before "cp sim-a.img sim-ewv.img" -- "${ours[@]}" --sim-image sim-ewv.img --sim-speed 2000 \
        auto --steps 'ERASE|WRITE|VERIFY' b.bin \
        :: --before "cp a.bin fr-w.img" -- flashrom -p ${dummy}fr-w.img -c W25Q128.V -w b.bin \
        :: --before "cp a.bin fr-wn.img" -- flashrom -p ${dummy}fr-wn.img -c W25Q128.V -n -w b.bin \
        :: --before "cp e.bin fr-we.img" -- flashrom -p ${dummy}fr-we.img -c W25Q128.V -n -w b.bin)
    oWrite=$(line 1 "$writes")
    oEraseWrite=$(line 2 "$writes")
    oEraseWriteVerify=$(line 3 "$writes")
    fWrite=$(line 4 "$writes")
    fWriteNoVerify=$(line 5 "$writes")
    fWriteErased=$(line 6 "$writes")
    for f in sim-w.img sim-ew.img sim-ewv.img; do
        same $f sim-b.img "our write ($f)"
    done
    for f in fr-w.img fr-wn.img fr-we.img; do
        same $f b.bin "flashrom's write ($f)"
    done

    verifies=$(timed "verifies" --before "cp sim-b.img sim-v.img" -- "${ours[@]}" --sim-image sim-v.img --sim-speed 1000000 verify b.bin \
        :: --before "cp b.bin fr-v.img" -- flashrom -p ${dummy}fr-v.img -c W25Q128.V -v b.bin)
    oVerify=$(line 1 "$verifies")
    fVerify=$(line 2 "$verifies")

    flashRow() {
        local label=$1 o=$2 f=$3
        local ow fw r
        ow=$(field "$o" wall_median)
        fw=$(field "$f" wall_median)
        r=$(ratio "$fw" "$ow")
        row "$label" "$(ms "$ow")" "$(ms "$fw")" "$r" ">= 5" "$(atLeast "$r" 5)" \
            "$(ratio "$(field "$f" wall_min)" "$(field "$o" wall_min)")"
    }
    flashRow "flash read 16 MiB (read / -r)" "$oRead" "$fRead"
    onDisk=$(timed "our read on disk" --before "cp sim-a.img $disk/sim.img" -- "${ours[@]}" --sim-image "$disk/sim.img" \
        --sim-speed 1000000 read "$disk/out.bin")
    same "$disk/out.bin" a.bin "our read on disk"
    row "  our read with its files on disk" "$(ms "$(field "$onDisk" wall_median)")" "$(ms "$(field "$fRead" wall_median)")" \
        "$(ratio "$(field "$fRead" wall_median)" "$(field "$onDisk" wall_median)")" "-" "-" \
        "$(ratio "$(field "$fRead" wall_min)" "$(field "$onDisk" wall_min)")"
    flashRow "flash write onto erased (write / -w -n)" "$oWrite" "$fWriteErased"
    flashRow "flash erase+write (auto E,W / -w -n)" "$oEraseWrite" "$fWriteNoVerify"
    flashRow "flash erase+write+verify (auto E,W,V / -w)" "$oEraseWriteVerify" "$fWrite"
    flashRow "flash verify 16 MiB (verify / -v)" "$oVerify" "$fVerify"

    # In-process: the link and the simulator alone, without process start or files.
    link=$("$benchdir/link_bench" "$build/bin/device.dat" 5) || { echo "bench: link_bench failed" >&2; exit 1; }

    # --- 3. Intel HEX loading against objcopy and srec_cat -------------------------------------------
    # 16 data bytes a record, an extended linear address record every 64 KiB.
    "$benchdir/hexgen" a.bin a.hex
    hexIn=$("$benchdir/hexload_bench" a.hex a.bin 7) || { echo "bench: hexload_bench failed" >&2; exit 1; }
    hexInProcess=$(field "$hexIn" load_median)
    loads=$(timed "HEX loads" --before "rm -f ho.bin" -- "$benchdir/hexload_once" a.hex "$flash" ho.bin \
        :: --before "rm -f oc.bin" -- objcopy -I ihex -O binary a.hex oc.bin \
        :: --before "rm -f sc.bin" -- srec_cat a.hex -Intel -o sc.bin -Binary)
    hexOnce=$(line 1 "$loads")
    objcopyRun=$(line 2 "$loads")
    srecRun=$(line 3 "$loads")
    same ho.bin a.bin "our HEX load"
    same oc.bin a.bin "objcopy"
    same sc.bin a.bin "srec_cat"
    # Motorola S-records (S3, 16 data bytes a record): ours against srec_cat, both writing the binary.
    "$benchdir/hexgen" --srec a.bin a.s37
    srecLoads=$(timed "S-record loads" --before "rm -f hs.bin" -- "$benchdir/hexload_once" a.s37 "$flash" hs.bin \
        :: --before "rm -f ss.bin" -- srec_cat a.s37 -Motorola -o ss.bin -Binary)
    srecOnce=$(line 1 "$srecLoads")
    srecCat=$(line 2 "$srecLoads")
    same hs.bin a.bin "our S-record load"
    same ss.bin a.bin "srec_cat's S-record load"

    ocWall=$(field "$objcopyRun" wall_median)
    scWall=$(field "$srecRun" wall_median)
    onceWall=$(field "$hexOnce" wall_median)
    r=$(ratio "$ocWall" "$hexInProcess")
    row "HEX 16 MiB load, in-process vs objcopy" "$(ms "$hexInProcess")" "$(ms "$ocWall")" "$r" ">= 2" "$(atLeast "$r" 2)"
    r=$(ratio "$ocWall" "$onceWall")
    row "HEX 16 MiB load, process vs objcopy" "$(ms "$onceWall")" "$(ms "$ocWall")" "$r" ">= 2" "$(atLeast "$r" 2)" \
        "$(ratio "$(field "$objcopyRun" wall_min)" "$(field "$hexOnce" wall_min)")"
    r=$(ratio "$scWall" "$onceWall")
    row "HEX 16 MiB load, process vs srec_cat" "$(ms "$onceWall")" "$(ms "$scWall")" "$r" "-" "-" \
        "$(ratio "$(field "$srecRun" wall_min)" "$(field "$hexOnce" wall_min)")"
    r=$(ratio "$(field "$srecCat" wall_median)" "$(field "$srecOnce" wall_median)")
    row "S-record 16 MiB load, process vs srec_cat" "$(ms "$(field "$srecOnce" wall_median)")" \
        "$(ms "$(field "$srecCat" wall_median)")" "$r" ">= 2" "$(atLeast "$r" 2)" \
        "$(ratio "$(field "$srecCat" wall_min)" "$(field "$srecOnce" wall_min)")"

    # --- 4. catalogue of 10,000 records and one search keystroke -------------------------------------
    cat=$("$benchdir/catalogue_bench") || { echo "bench: catalogue_bench failed" >&2; exit 1; }
    catLoad=$(field "$cat" load)
    catRead=$(field "$cat" read_bytes)
    keystroke=$(field "$cat" keystroke)
    startsWith=$(field "$cat" startswith)
    row "device.dat 10,000 records: load vs QFile read" "$(ms "$catLoad")" "$(ms "$catRead")" \
        "$(ratio "$catRead" "$catLoad")" "-" "-"
    ksMet=$(awk -v s="$keystroke" 'BEGIN { print (s < 0.016) ? "yes" : "NO" }')
    row "search keystroke \"W25Q6\" vs startsWith" "$(ms "$keystroke")" "$(ms "$startsWith")" \
        "$(ratio "$startsWith" "$keystroke")" "< 16 ms" "$ksMet"

    # --- 5. peak memory of reading a 32 MiB chip ------------------------------------------------------
    { head -c "$big" /dev/urandom; ff $otp; } >sim-big.img
    peak=$(timed "our read of 32 MiB" -- "$cli" --config "$work/config" --simulate --sim-speed 1000000 -c W25Q256JV \
        --sim-image sim-big.img read big.bin)
    rssKib=$(field "$peak" maxrss_kib)
    rss16Kib=$(field "$oRead" maxrss_kib) # the same command on the 16 MiB W25Q128JV
    multiple=$(awk -v k="$rssKib" -v b="$big" 'BEGIN { printf "%.2f", k * 1024 / b }')
    row "peak memory, read of 32 MiB W25Q256JV" "$((rssKib / 1024)) MiB" "32 MiB chip" "${multiple}x" "-" "-"
    # The growth from the 16 MiB to the 32 MiB chip counts the chip-sized copies held at the peak,
    # without the program's own fixed footprint.
    copies=$(awk -v a="$rss16Kib" -v b="$rssKib" -v d="$((big - flash))" 'BEGIN { printf "%.2f", (b - a) * 1024 / d }')
    row "  chip-sized copies at the peak (16->32 MiB)" "$(((rssKib - rss16Kib) / 1024)) MiB" "16 MiB more" \
        "${copies}x" "<= 2" "$(awk -v c="$copies" 'BEGIN { print (c <= 2.05) ? "yes" : "NO" }')"
}

# --- editor: the hex editor at scale (offscreen widgets) -----------------------------------------
editorRows() {
    local out r
    out=$(QT_QPA_PLATFORM=offscreen "$benchdir/editor_bench") || { echo "bench: editor_bench failed" >&2; exit 1; }
    ed() { field "$out" "$1"; }
    r=$(ratio "$(ed repaint_big)" "$(ed repaint_small)")
    row "full repaint, 32 MiB / 256 bytes" "$(ms2 "$(ed repaint_big)")" "$(ms2 "$(ed repaint_small)")" \
        "$r" "<= 1.2" "$(atMost "$r" 1.2)"
    r=$(ratio "$(ed page_end)" "$(ed page_start)")
    row "one page at the end / start of 64 MiB" "$(ms2 "$(ed page_end)")" "$(ms2 "$(ed page_start)")" \
        "$r" "<= 1.2" "$(atMost "$r" 1.2)"
    r=$(ratio "$(ed copy_all)" "$(ed memcpy)")
    row "Select All + Copy 64 MiB / new copy" "$(ms2 "$(ed copy_all)")" "$(ms2 "$(ed memcpy)")" "$r" "-" "-"
    r=$(ratio "$(ed memmem)" "$(ed find_forward)")
    row "Find 16 bytes in 64 MiB, memmem / ours" "$(ms2 "$(ed find_forward)")" "$(ms2 "$(ed memmem)")" \
        "$r" ">= 0.9" "$(atLeast "$r" 0.9)" "$(ratio "$(ed memmem_min)" "$(ed find_forward_min)")"
    r=$(ratio "$(ed memmem)" "$(ed find_backward)")
    row "  backward, memmem forward / ours" "$(ms2 "$(ed find_backward)")" "$(ms2 "$(ed memmem)")" \
        "$r" ">= 0.5" "$(atLeast "$r" 0.5)" "$(ratio "$(ed memmem_min)" "$(ed find_backward_min)")"
    r=$(ratio "$(ed replace_all)" "$(ed find_same)")
    row "Replace All 4 bytes in 32 MiB / a Find" "$(ms2 "$(ed replace_all)")" "$(ms2 "$(ed find_same)")" \
        "$r" "<= 3" "$(atMost "$r" 3)"
}

# --- window: start-up of the main window and the longest stalls of its thread --------------------
windowRows() {
    local r
    win=$(QT_QPA_PLATFORM=offscreen "$benchdir/window_bench" "$build/bin/device.dat") ||
        { echo "bench: window_bench failed" >&2; exit 1; }
    wf() { field "$win" "$1"; }
    r=$(ratio "$(wf startup_big)" "$(wf startup_real)")
    row "window start-up, 10,000 / real records" "$(ms "$(wf startup_big)")" "$(ms "$(wf startup_real)")" \
        "$r" "<= 2" "$(atMost "$r" 2)" "$(ratio "$(wf startup_big_min)" "$(wf startup_real_min)")"
    stallRow "UI stall, 16 MiB read / heartbeat" read
    stallRow "UI stall, silent programmer / heartbeat" identify
    # The production tiles while eight simulated programmers run the example project at the
    # hardware's speed: the longest stall of a round of eight parts (median of 7 rounds).
    gwin=$(QT_QPA_PLATFORM=offscreen "$benchdir/gang_window_bench" "$build/bin/device.dat" \
        "$top/docs/examples/serial-24c02.kqproj" 7) || { echo "bench: gang_window_bench failed" >&2; exit 1; }
    r=$(field "$gwin" gang_stall)
    row "UI stall, tiles of 8 producing / heartbeat" "$(ms "$r")" "$(ms "$(field "$gwin" heartbeat)")" \
        "$(ratio "$r" "$(field "$gwin" heartbeat)")" "< 50 ms" "$(below "$r" 0.050)" \
        "$(ratio "$(field "$gwin" gang_stall_min)" "$(field "$gwin" heartbeat)")"
    # Process start to the end of the first paint: the main window against a minimal Qt window
    # (one label), each a whole process leaving at once after the paint, in turns.
    mkdir -p "$work/winconfig"
    printf '[Setting]\nRecent=SPI FLASH|Winbond|W25Q128JV\nSound=0\n' >"$work/winconfig/Setting.ini"
    local once=(env QT_QPA_PLATFORM=offscreen "$benchdir/window_once")
    # The first start installs the language files into the fresh settings folder: not timed.
    "${once[@]}" "$work/winconfig" "$build/bin/device.dat" || { echo "bench: window_once failed" >&2; exit 1; }
    starts=$(timed "window starts" -- "${once[@]}" "$work/winconfig" "$build/bin/device.dat" \
        :: -- "${once[@]}" --minimal)
    oStart=$(line 1 "$starts")
    mStart=$(line 2 "$starts")
    r=$(ratio "$(field "$oStart" wall_median)" "$(field "$mStart" wall_median)")
    row "window process start to paint / minimal Qt" "$(ms "$(field "$oStart" wall_median)")" \
        "$(ms "$(field "$mStart" wall_median)")" "$r" "<= 2" "$(atMost "$r" 2)" \
        "$(ratio "$(field "$oStart" wall_min)" "$(field "$mStart" wall_min)")"
    r=$(ratio "$(wf type_big)" "$(wf type_small)")
    row "one typed digit, 64 MiB / 512 KiB" "$(ms2 "$(wf type_big)")" "$(ms2 "$(wf type_small)")" \
        "$r" "<= 1.2" "$(atMost "$r" 1.2)" "$(ratio "$(wf type_big_min)" "$(wf type_small_min)")"
}
# stallRow LABEL KEY: an absolute figure with a goal; the heartbeat's interval, the least a gap
# can be, is the baseline.
stallRow() {
    local s beat
    s=$(field "$win" "$2_stall")
    beat=$(field "$win" heartbeat)
    row "$1" "$(ms "$s")" "$(ms "$beat")" "$(ratio "$s" "$beat")" "< 50 ms" "$(below "$s" 0.050)" \
        "$(ratio "$(field "$win" "$2_stall_min")" "$beat")"
}

# --- chipselect: one keystroke in the Chip Select dialog -------------------------------------------
# The dialog's benchmark adds its rows here; it runs once bench/chipselect_bench is built.
chipSelectRows() {
    local cs log contains t label what
    log=$(mktemp)
    if ! cs=$(QT_QPA_PLATFORM=offscreen "$benchdir/chipselect_bench" 2>"$log"); then
        cat "$log" >&2
        rm -f "$log"
        echo "bench: chipselect_bench failed" >&2
        exit 1
    fi
    rm -f "$log"
    # Baseline: QString::contains over the same 10,000 names, ignoring case; medians of 31 keystrokes.
    contains=$(field "$cs" contains)
    for what in model dialog widen; do
        t=$(field "$cs" "$what")
        case $what in
        model) label="search keystroke \"W25Q6\", model" ;;
        dialog) label="search keystroke \"W25Q6\", dialog+paint" ;;
        widen) label="search keystroke to empty, dialog+paint" ;;
        esac
        row "$label" "$(awk -v s="$t" 'BEGIN { printf "%.2f ms", s * 1000 }')" \
            "$(awk -v s="$contains" 'BEGIN { printf "%.2f ms", s * 1000 }')" "$(field "$cs" "${what}_ratio")" "< 16 ms" \
            "$(awk -v s="$t" 'BEGIN { print (s < 0.016) ? "yes" : "NO" }')"
    done
}

# --- checksums: sum, CRC-32 and SHA-256 of 64 MiB (the Checksums dialog, `checksum`) ---------------
checksumRows() {
    local out r
    out=$("$benchdir/digest_bench") || { echo "bench: digest_bench failed" >&2; exit 1; }
    dg() { field "$out" "$1"; }
    r=$(ratio "$(dg crc_zlib)" "$(dg crc)")
    row "CRC-32 of 64 MiB vs zlib crc32_z" "$(ms "$(dg crc)")" "$(ms "$(dg crc_zlib)")" "$r" ">= 1" \
        "$(atLeast "$r" 1)" "$(ratio "$(dg crc_zlib_min)" "$(dg crc_min)")"
    r=$(ratio "$(dg sha_openssl)" "$(dg sha)")
    row "SHA-256 of 64 MiB vs OpenSSL EVP_Digest" "$(ms "$(dg sha)")" "$(ms "$(dg sha_openssl)")" "$r" ">= 1" \
        "$(atLeast "$r" 1)" "$(ratio "$(dg sha_openssl_min)" "$(dg sha_min)")"
    # The goal is the absolute figure: all three of 64 MiB well under a second (0.5 s).
    r=$(ratio "$(dg sha_qt)" "$(dg all)")
    row "sum+CRC-32+SHA-256 64 MiB / Qt SHA-256" "$(ms "$(dg all)")" "$(ms "$(dg sha_qt)")" "$r" \
        "< 500 ms" "$(below "$(dg all)" 0.5)"

    # A 64 MiB file's checksums as whole processes: our `checksum FILE` (sum, CRC-32, SHA-256)
    # against rhash's CRC-32 and SHA-256. Both must print the same CRC-32 and SHA-256.
    local label="checksum FILE 64 MiB vs rhash CRC-32+SHA-256"
    if ! command -v rhash >/dev/null; then
        row "$label" "-" "rhash missing" "-" ">= 1" "-"
        return
    fi
    head -c $((64 << 20)) /dev/urandom >"$work/sum.bin"
    mkdir -p "$work/sumconfig"
    local sumCli=("$cli" --config "$work/sumconfig" checksum "$work/sum.bin")
    local ourSums theirSums
    ourSums=$("${sumCli[@]}" 2>/dev/null | awk '/^crc32:/ { c = substr($2, 3) } /^sha256:/ { h = $2 } END { print c, h }') ||
        { echo "bench: our checksum failed" >&2; exit 1; }
    theirSums=$(rhash --printf '%C %{sha-256}\n' "$work/sum.bin")
    [ "$ourSums" = "$theirSums" ] || { echo "bench: our checksums ($ourSums) differ from rhash's ($theirSums)" >&2; exit 1; }
    sums=$(timed "checksums of a file" -- "${sumCli[@]}" :: -- rhash --crc32 --sha256 "$work/sum.bin")
    local o f
    o=$(line 1 "$sums")
    f=$(line 2 "$sums")
    r=$(ratio "$(field "$f" wall_median)" "$(field "$o" wall_median)")
    row "$label" "$(ms "$(field "$o" wall_median)")" "$(ms "$(field "$f" wall_median)")" "$r" ">= 1" \
        "$(atLeast "$r" 1)" "$(ratio "$(field "$f" wall_min)" "$(field "$o" wall_min)")"
}

# --- production: parts per hour of `produce` with its store against the same parts without one ------
# The AT24C02 example project at --sim-speed 1 (the chip's own write cycles in real time), KQ_BENCH_PARTS
# parts a run. The baseline is `produce --no-store`: the same process, connection, image and counter
# serials, but nothing reserved, confirmed or logged, so the ratio is what the store costs a line.
pgPid=
stopPostgres() {
    [ -n "$pgPid" ] || return 0
    if [ "$(id -u)" = 0 ]; then
        (cd "$pgDir" && runuser -u postgres -- "$pgBin/pg_ctl" -D "$pgDir/data" -m immediate stop) >/dev/null 2>&1 || true
    else
        "$pgBin/pg_ctl" -D "$pgDir/data" -m immediate stop >/dev/null 2>&1 || true
    fi
    pgPid=
}
# startPostgres: a private server on a socket folder of its own; its URI in pgUri (empty when
# PostgreSQL is not installed).
startPostgres() {
    pgUri=
    pgBin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -n "$pgBin" ] && [ -x "$pgBin/initdb" ] || return 0
    pgDir=$(mktemp -d "$tmproot/kq-bench-pg.XXXXXX")
    local as=() user
    user=$(id -un)
    if [ "$(id -u)" = 0 ]; then
        # The server refuses to run as root.
        chown postgres "$pgDir"
        as=(runuser -u postgres --)
        user=postgres
    fi
    chmod 700 "$pgDir"
    local port=$((20000 + RANDOM % 20000))
    # From the server's own folder: the server's user may not enter the bench folder.
    (cd "$pgDir" && "${as[@]}" "$pgBin/initdb" -D "$pgDir/data" -A trust -U "$user" >/dev/null &&
        "${as[@]}" "$pgBin/pg_ctl" -D "$pgDir/data" -w -l "$pgDir/log" \
            -o "-k $pgDir -p $port -c listen_addresses=''" start >/dev/null)
    pgPid=started
    pgUri="postgresql://$user@/postgres?host=$pgDir&port=$port"
}
# median VALUES...: the median of the numbers given
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
productionRows() {
    local parts=${KQ_BENCH_PARTS:-20}
    local project=$top/docs/examples/serial-24c02.kqproj
    mkdir -p "$work/prodconfig"
    local base=("$cli" --config "$work/prodconfig" --simulate --sim-speed 1 --station bench --project "$project"
        produce --count "$parts")
    startPostgres
    trap 'stopPostgres; rm -rf "$work" "$disk" "${pgDir:-}"' EXIT
    local -a modes=("--no-store" "--store sqlite:$work/production.db")
    [ -n "$pgUri" ] && modes+=("--store $pgUri")
    # Each mode's parts per hour as produce's summary states it (from the first part's start to the
    # last part's end) and its whole process's wall time, in turns, KQ_BENCH_RUNS times.
    local -A pph=() wall=()
    local run m out t0 t1 rate
    for ((run = 0; run < runs; run++)); do
        for m in "${!modes[@]}"; do
            t0=$(date +%s%N)
            # shellcheck disable=SC2086 # the mode is words
            out=$("${base[@]}" ${modes[m]} 2>/dev/null) ||
                { echo "bench: produce ${modes[m]%%\?*} failed: $out" >&2; exit 1; }
            t1=$(date +%s%N)
            rate=$(sed -n "s/^summary: $parts parts, $parts passed, 0 failed, .*, \([0-9]*\) parts\/hour$/\1/p" <<<"$out")
            [ -n "$rate" ] || { echo "bench: produce ${modes[m]%%\?*} did not pass every part: $out" >&2; exit 1; }
            pph[$m]+="$rate "
            wall[$m]+="$(((t1 - t0) / 1000)) "
        done
    done
    local none wnone r p w label
    # shellcheck disable=SC2086 # the lists are words
    none=$(median ${pph[0]})
    # shellcheck disable=SC2086
    wnone=$(median ${wall[0]})
    for m in 1 2; do
        label=$([ $m = 1 ] && echo SQLite || echo PostgreSQL)
        if ((m >= ${#modes[@]})); then
            row "produce AT24C02 x$parts, $label vs no store" "-" "no postgresql" "-" ">= 0.97" "-"
            continue
        fi
        # shellcheck disable=SC2086
        p=$(median ${pph[$m]})
        # shellcheck disable=SC2086
        w=$(median ${wall[$m]})
        r=$(ratio "$p" "$none")
        row "produce AT24C02 x$parts, $label vs no store" "$p/h" "$none/h" "$r" ">= 0.97" "$(atLeast "$r" 0.97)"
        r=$(ratio "$wnone" "$w")
        row "  the same, whole process (start, connect)" "$(ms "$(awk -v u="$w" 'BEGIN { print u / 1e6 }')")" \
            "$(ms "$(awk -v u="$wnone" 'BEGIN { print u / 1e6 }')")" "$r" "-" "-"
    done
    stopPostgres
}

# --- gang: parts per hour of `produce --all` on N simulated programmers against N times one -------
# The AT24C02 example project at --sim-speed 1, KQ_BENCH_GANG_PARTS parts on each programmer, one
# SQLite store in memory (a fresh one each run). The baseline of N programmers is N times the parts
# per hour of the same command on one: the ratio is how much of the N-fold speed the gang keeps.
gangRows() {
    local parts=${KQ_BENCH_GANG_PARTS:-10}
    local project=$top/docs/examples/serial-24c02.kqproj
    mkdir -p "$work/gangconfig"
    local -a sizes=(1 2 4 8)
    local -A pph=()
    local run n out rate
    for ((run = 0; run < runs; run++)); do
        for n in "${sizes[@]}"; do
            rm -f "$work/gang.db"
            out=$("$cli" --config "$work/gangconfig" --simulate --sim-speed 1 --sim-programmers "$n" \
                --station bench --store "sqlite:$work/gang.db" --project "$project" \
                produce --all --count "$parts" 2>/dev/null) ||
                { echo "bench: produce --all on $n programmers failed: $out" >&2; exit 1; }
            local total=$((n * parts))
            rate=$(sed -n "s/^summary: $n programmers\?, $total parts, $total passed, 0 failed, .*, \([0-9]*\) parts\/hour$/\1/p" <<<"$out")
            [ -n "$rate" ] || { echo "bench: produce --all on $n programmers did not pass every part: $out" >&2; exit 1; }
            pph[$n]+="$rate "
        done
    done
    local one p base r
    # shellcheck disable=SC2086 # the lists are words
    one=$(median ${pph[1]})
    row "produce --all AT24C02, 1 programmer" "$one/h" "-" "-" "-" "-"
    for n in 2 4 8; do
        # shellcheck disable=SC2086
        p=$(median ${pph[$n]})
        base=$(awk -v o="$one" -v k="$n" 'BEGIN { printf "%.0f", o * k }')
        r=$(ratio "$p" "$base")
        row "produce --all AT24C02, $n programmers vs ${n}x1" "$p/h" "$base/h" "$r" ">= 0.9" "$(atLeast "$r" 0.9)"
    done
}

echo "Running the benchmarks ($runs runs per process timing) ..." >&2
if want core; then coreRows; fi
if want editor; then editorRows; fi
if want window; then windowRows; fi
if want chipselect && [ -x "$benchdir/chipselect_bench" ]; then chipSelectRows; fi
if want checksums; then checksumRows; fi
if want production; then productionRows; fi
if want gang; then gangRows; fi

# --- the table ------------------------------------------------------------------------------------
format='%-44s %12s %12s %7s %8s %4s %6s\n'
printf "\n$format" "figure" "ours" "baseline" "ratio" "goal" "met" "best"
printf "$format" "------" "----" "--------" "-----" "----" "---" "----"
for r in "${rows[@]}"; do
    IFS='|' read -r f o b q g m best <<<"$r"
    printf "$format" "$f" "$o" "$b" "$q" "$g" "$m" "$best"
done

if want core; then
    readMiBs=$(awk -v s="$(field "$oRead" wall_median)" 'BEGIN { printf "%.0f", 16 / s }')
    writeMiBs=$(awk -v s="$(field "$oWrite" wall_median)" 'BEGIN { printf "%.0f", 16 / s }')
    readCpu=$(field "$oRead" cpu_median)
    writeCpu=$(field "$oWrite" cpu_median)
    printf '\nHost throughput through the simulator, 16 MiB W25Q128JV:\n'
    printf '  whole command-line run:          read %5s MiB/s, write %5s MiB/s\n' "$readMiBs" "$writeMiBs"
    printf '  in-process (link + simulator):   read %5s MiB/s, write %5s MiB/s (memcpy %s MiB/s)\n' \
        "$(field "$link" read_mibs)" "$(field "$link" write_mibs)" "$(field "$link" memcpy_mibs)"
    printf 'Processor time (user+system, median): our read %s, write %s; flashrom -r %s, -w %s, -v %s\n' \
        "$(ms "$readCpu")" "$(ms "$writeCpu")" "$(ms "$(field "$fRead" cpu_median)")" \
        "$(ms "$(field "$fWrite" cpu_median)")" "$(ms "$(field "$fVerify" cpu_median)")"
    printf 'Writes pair like with like: our write onto an erased chip against flashrom -w -n onto an erased\n'
    printf 'chip, our erase+write against -w -n onto a chip of other data. Every output is compared (cmp)\n'
    printf 'with the expected bytes: reads (in memory and on disk), the chips after writes, HEX and S-record\n'
    printf 'loads of both sides.\n'
    printf 'Ratios are baseline time / our time (above 1: ours is faster), from medians of %s runs that\n' "$runs"
    printf 'take turns with their baselines (in-process figures: medians of 7 or 15 rounds); "best" is the\n'
    printf 'ratio of the fastest runs. Memory: peak resident memory / chip size.\n'
fi
if want editor; then
    printf '\nEditor rows: repaint and paging ratios are our time over the baseline (at most 1.2: the\n'
    printf 'buffer size does not matter); Find ratios are memmem time over ours (1: as fast as memmem).\n'
    printf 'Medians of 15 rounds (5 for the copies); repaints fill a window of 12 rows in both cases.\n'
    printf 'Find and memmem take turns, each starting with other bytes in the caches; "best" is the ratio\n'
    printf 'of the fastest rounds, and every Find must give the offset memmem gives.\n'
fi
if want checksums; then
    printf '\nChecksum rows: in one process on the same 64 MiB, in turns, medians of 15 rounds (5 for all\n'
    printf 'three): our CRC-32 (ISA-L) against zlib'"'"'s crc32_z, our SHA-256 (libcrypto, fed 1 MiB at a time)\n'
    printf 'against one EVP_Digest call over the buffer, and all three of ours against Qt'"'"'s SHA-256 alone\n'
    printf '(its goal the time itself). The file row runs `kq3857v-cli checksum` and `rhash --crc32 --sha256`\n'
    printf 'as whole processes (medians of %s runs in turns); both print the same CRC-32 and SHA-256.\n' "$runs"
fi
if want production; then
    printf '\nProduction rows: `produce --count %s` of docs/examples/serial-24c02.kqproj at --sim-speed 1\n' \
        "${KQ_BENCH_PARTS:-20}"
    printf '(the chip'"'"'s write cycles in real time), medians of %s runs in turns; the baseline is the same\n' "$runs"
    printf 'run with --no-store (the same serials put in, nothing reserved or logged). Ratio = parts per hour\n'
    printf 'as produce states it (first part'"'"'s start to last part'"'"'s end) with the store / without it; the\n'
    printf 'whole-process rows add the start, the connection and the store'"'"'s opening (baseline / ours).\n'
    printf 'PostgreSQL: a private server on a socket folder in the bench folder.\n'
fi
if want gang; then
    printf '\nGang rows: `produce --all --count %s` of docs/examples/serial-24c02.kqproj on N simulated\n' \
        "${KQ_BENCH_GANG_PARTS:-10}"
    printf 'programmers at --sim-speed 1 (each its own device thread and session, one SQLite store), parts\n'
    printf 'per hour over all of them as its total summary states it (first part'"'"'s start to last part'"'"'s end),\n'
    printf 'medians of %s runs in turns; ratio = parts per hour on N / (N x parts per hour on 1).\n' "$runs"
fi
if want window; then
    printf '\nWindow rows: start-up is the main window from its constructor to the end of its first paint\n'
    printf '(offscreen, simulated programmer; medians of 7 in turns, ratio 10,000-record / real\n'
    printf 'catalogue of %s records). Stalls are the longest gap between beats of a 5 ms timer on the\n' "$(field "$win" records_real)"
    printf 'window'"'"'s thread (median of 3): a 16 MiB read (%s each at most), and the %s after\n' \
        "$(ms "$(field "$win" read_time)")" "$(ms "$(field "$win" identify_time)")"
    printf 'the first paint of a window trying to identify a programmer that never answers. The tiles row:\n'
    printf 'the production tiles over 8 simulated programmers at --sim-speed 1 (serial-24c02 example), the\n'
    printf 'longest gap of a round of 8 parts from Start All to the last part shown (median of 7 rounds;\n'
    printf 'a round took %s at most; the window'"'"'s own processor time within that gap: %s).\n' \
        "$(ms "$(field "$gwin" gang_round)")" "$(ms "$(field "$gwin" gang_stall_cpu)")"
    printf 'A typed digit is the processor time of one hex digit typed into the window'"'"'s editor, the\n'
    printf 'events it posts and the repaint included (median of 120 keystrokes at each size, in turns).\n'
    printf 'Process start to paint: `window_once` as a whole process, from its start to the end of the first\n'
    printf 'paint of the main window (simulated programmer, real catalogue) against a minimal Qt window (one\n'
    printf 'label), each leaving at once after the paint; medians of %s runs in turns, ratio ours / minimal.\n' "$runs"
fi
