#!/usr/bin/env bash
# Installs the build into a temporary prefix and runs the installed programs from another
# folder: every file lands where the README says, the programs start, the sample decodes,
# the PostgreSQL engine module is found, the window keeps its files in the user's folders
# (never beside itself), the desktop entry and manual pages are clean.
# usage: installed_programs_test.sh BUILD_DIR LIBDIR
set -euo pipefail
build=$1
libdir=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/tq3-cli bin/tq3-decoder "$libdir/tq3/tq3-archive-postgres.so" \
         share/applications/tq3-decoder.desktop \
         share/icons/hicolor/scalable/apps/tq3-decoder.svg \
         share/icons/hicolor/16x16/apps/tq3-decoder.png \
         share/icons/hicolor/48x48/apps/tq3-decoder.png \
         share/icons/hicolor/256x256/apps/tq3-decoder.png \
         share/man/man1/tq3-cli.1.gz share/man/man1/tq3-decoder.1.gz \
         share/tq3/samples/2022-02-05_tq3.kss share/tq3/samples/satnogs_tq3.csv \
         share/tq3/samples/conf.ini share/tq3/samples/station.conf share/tq3/samples/limits.ini \
         share/doc/tq3-cli/README.md share/doc/tq3-cli/copyright \
         share/doc/tq3-decoder/copyright share/doc/tq3-decoder/docs/window.png \
         share/bash-completion/completions/tq3-cli \
         lib/systemd/system/tq3-station.service lib/systemd/system/tq3-station@.service \
         lib/sysusers.d/tq3.conf lib/tmpfiles.d/tq3.conf; do
    [ -f "$prefix/$f" ] || fail "not installed: $f"
done

mkdir "$work/elsewhere"
cd "$work/elsewhere"
version=$("$prefix/bin/tq3-cli" --version)
[[ $version =~ ^tq3-cli\ [0-9]+\.[0-9]+ ]] || fail "tq3-cli --version printed '$version'"

"$prefix/bin/tq3-cli" "$prefix/share/tq3/samples/2022-02-05_tq3.kss" >type1.csv 2>log.txt ||
    fail "tq3-cli could not decode the installed sample: $(cat log.txt)"
[ "$(wc -l <type1.csv)" -eq 37 ] || fail "expected a header and 36 type-1 records, got $(wc -l <type1.csv) lines"
head -n 1 type1.csv | grep -q '^time;Switch Status;' || fail "unexpected CSV header"
grep -q '61 frames, 36 type-1 and 24 type-2 records' log.txt || fail "summary: $(cat log.txt)"
"$prefix/bin/tq3-cli" --type 2 "$prefix/share/tq3/samples/satnogs_tq3.csv" >/dev/null 2>log.txt ||
    fail "tq3-cli could not decode the installed SatNOGS export: $(cat log.txt)"

# The engine module is found beside the installed program: an unreachable server is the fault
# reported, not a missing module.
if "$prefix/bin/tq3-cli" archive export --db "postgresql://127.0.0.1:1/none?connect_timeout=2" \
        >/dev/null 2>log.txt; then
    fail "an export from an unreachable PostgreSQL server succeeded"
fi
grep -q "could not be loaded" log.txt && fail "the PostgreSQL engine was not found: $(cat log.txt)"

version=$(QT_QPA_PLATFORM=offscreen "$prefix/bin/tq3-decoder" --version)
[[ $version =~ ^tq3-decoder\ [0-9]+\.[0-9]+ ]] || fail "tq3-decoder --version printed '$version'"

# The window in a fresh account: its conf.ini is made from the installed sample in the
# configuration folder, the archive is in the data folder, and the installed sample's frames
# never enter it while the same frames in a file of the user's own do.
home=$work/home
mkdir "$home"
window() {
    env -u XDG_CONFIG_HOME -u XDG_DATA_HOME HOME="$home" QT_QPA_PLATFORM=offscreen \
        TQ3_QUIT_WHEN_SHOWN=1 "$prefix/bin/tq3-decoder" "$@" >/dev/null 2>&1
}
archived() { # type-1 rows in the user's archive
    "$prefix/bin/tq3-cli" archive export --db "$home/.local/share/tq3/archive.sqlite" --type 1 |
        tail -n +2 | wc -l
}
window "$prefix/share/tq3/samples/2022-02-05_tq3.kss" || fail "the window did not start"
cmp -s "$home/.config/tq3/conf.ini" "$prefix/share/tq3/samples/conf.ini" ||
    fail "the first start did not make ~/.config/tq3/conf.ini from the sample"
[ "$(stat -c %a "$home/.config/tq3/conf.ini")" = 600 ] || fail "conf.ini is readable by others"
[ "$(archived)" -eq 0 ] || fail "the installed sample entered the archive"
cp "$prefix/share/tq3/samples/2022-02-05_tq3.kss" "$work/mine.kss"
window "$work/mine.kss" || fail "the window did not start again"
[ "$(archived)" -eq 36 ] || fail "a capture of the user's own was not archived: $(archived) rows"

# Nothing was written beside the installed programs.
[ "$(ls "$prefix/bin")" = "$(printf 'tq3-cli\ntq3-decoder')" ] ||
    fail "files appeared beside the programs: $(ls "$prefix/bin")"

desktop-file-validate "$prefix/share/applications/tq3-decoder.desktop" ||
    fail "the desktop entry does not validate"
for page in tq3-cli tq3-decoder; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns on $page(1): $warnings"
done
# The manual pages: the synopsis holds each usage line of --help and the description begins
# below it; examples and where to report bugs are there.
usages=$("$prefix/bin/tq3-cli" --help | sed -n '1,/^$/p' | grep -c 'tq3-cli')
for page in tq3-cli tq3-decoder; do
    text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/$page.1.gz" 2>/dev/null)
    for section in SYNOPSIS DESCRIPTION EXAMPLES "REPORTING BUGS"; do
        grep -qx "$section" <<<"$text" || fail "$page(1) lacks $section"
    done
    grep -q 'tq3-ground-team@example.org' <<<"$text" || fail "$page(1) gives no address for bugs"
done
text=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/tq3-cli.1.gz" 2>/dev/null)
synopsis=$(sed -n '/^SYNOPSIS$/,/^DESCRIPTION$/p' <<<"$text" | grep -c '^ *tq3-cli ')
[ "$synopsis" -eq "$usages" ] || fail "tq3-cli(1) synopsis: $synopsis of $usages usage lines"
first=$(sed -n '/^DESCRIPTION$/{n;p}' <<<"$text")
[[ $first =~ ^\ *Decodes\ TQ-3 ]] || fail "tq3-cli(1) description begins: $first"
for command in "archive export" "archive sources" "archive passes"; do
    sed -n "/^ *tq3-cli $command\$/,/^ *tq3-cli archive [a-z]*\$/p" <<<"$text" |
        grep -q 'no input held' && fail "tq3-cli(1): $command says another command's exit status"
done

# The bash completion completes options, their values and the archive commands.
if [ -f /usr/share/bash-completion/bash_completion ]; then
    completions=$(bash -c '
        source /usr/share/bash-completion/bash_completion
        source "$1/share/bash-completion/completions/tq3-cli"
        complete_words() {
            COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
            COMPREPLY=(); _tq3_cli tq3-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
            printf "%s " $(printf "%s\n" "${COMPREPLY[@]}" | sort); echo
        }
        complete_words tq3-cli --fo
        complete_words tq3-cli --format ""
        complete_words tq3-cli archive ""
        complete_words tq3-cli fetch --to
        complete_words tq3-cli archive passes --g
        complete_words tq3-cli archive check --l
        complete_words tq3-cli archive upload --o' _ "$prefix")
    expected=$(printf '%s\n' "--format " "auto json kiss satnogs " \
        "--help -h check export import outbox passes sources upload " "--token-file " "--gap " "--limits " \
        "--own ")
    [ "$completions" = "$expected" ] || fail "the bash completion gave: $completions"
fi
echo "installed programs run from another folder"
