#!/usr/bin/env bash
# klvuconv.exe under Wine against the Linux klvuconv, case by case, on
# copies of one tree: the same exit status, the same console lines (the
# Windows ones end in CR LF), the same USERS.BBS and LASTCOMB.BBS, and the
# same USERSEXT.BBS but for the fields the clock sets.
#
#   check_cli_under_wine.sh LINUX_KLVUCONV KLVUCONV_EXE SAMPLE_DIR WORK_DIR
set -euo pipefail
linux=$(realpath "$1") exe=$(realpath "$2") sample=$(realpath "$3") work=$4
mkdir -p "$work"
work=$(realpath "$work")
wine_run=$(cd "$(dirname "$0")/../../scripts" && pwd)/wine-run.sh
rm -rf "$work"
mkdir -p "$work"
failures=0

# The DOS form of a host path on Wine's drive Z:, which is "/".
dos_path() { printf 'Z:%s' "${1//\//\\}"; }

# Bytes of USERSEXT.BBS that may differ: the clock's date and time.
only_clock_differs() {
  local offset
  while read -r offset _; do
    case $(( (offset - 1) % 320 )) in
      26 | 27 | 28 | 29 | 130 | 131 | 132 | 133) ;;
      *) return 1 ;;
    esac
  done < <(cmp -l "$1" "$2" || true)
  [ "$(stat -c %s "$1")" = "$(stat -c %s "$2")" ]
}

# check NAME PREPARE KLV_TEXT ARGUMENT...
# PREPARE is a function run in each copy of the sample tree before the run.
# Both runs see the tree as drive K: (KLV_DRIVE_K); "@Z@" in KLV_TEXT or an
# argument is the tree's root, K: on Linux and its real place on Z: under Wine.
# They run in the tree, or in $workdir when that is set.
check() {
  local name=$1 prepare=$2 klv=$3
  shift 3
  local tree
  for side in linux windows; do
    tree=$work/$name/$side
    mkdir -p "$tree"
    cp -R "$sample"/. "$tree"
    rm -f "$tree/USERBASE/.keep"
    (cd "$tree" && "$prepare")
  done
  local linuxTree=$work/$name/linux windowsTree=$work/$name/windows
  local linuxStatus=0 windowsStatus=0
  local windowsRoot linuxArguments=() windowsArguments=() argument
  windowsRoot=$(dos_path "$windowsTree")
  for argument in "$@"; do
    linuxArguments+=("${argument//@Z@/K:}")
    windowsArguments+=("${argument//@Z@/$windowsRoot}")
  done
  (cd "${workdir:-$linuxTree}" && env LC_ALL=C KLV_DRIVE_K="$linuxTree" KLV="${klv//@Z@/K:}" \
    "$linux" "${linuxArguments[@]}") > "$work/$name/linux.out" || linuxStatus=$?
  (cd "${workdir:-$windowsTree}" && env KLV_DRIVE_K="$windowsRoot" KLV="${klv//@Z@/$windowsRoot}" \
    "$wine_run" "$exe" "${windowsArguments[@]}") > "$work/$name/windows.out" || windowsStatus=$?

  local problems=()
  [ "$linuxStatus" = "$windowsStatus" ] ||
    problems+=("exit status $windowsStatus, on Linux $linuxStatus")
  if grep -qv $'\r$' "$work/$name/windows.out"; then problems+=("a console line without CR LF"); fi
  # The lines that name a file give its host path first, which differs; the
  # Windows one has backslashes. So does the program's own path.
  sed -e "s|$linuxTree|{TREE}|g" -e ':a' -e 's|\({TREE}[^ (/]*\)/|\1\\|' -e 'ta' \
    -e "s|$linux\$|{PROGRAM}|" "$work/$name/linux.out" > "$work/$name/linux.lines"
  tr -d '\r' < "$work/$name/windows.out" |
    sed -e "s|${windowsRoot//\\/\\\\}|{TREE}|g" -e "s|$(dos_path "$exe" | sed 's|\\|\\\\|g')\$|{PROGRAM}|" \
    > "$work/$name/windows.lines"
  cmp -s "$work/$name/windows.lines" "$work/$name/linux.lines" ||
    problems+=("other console lines: $(diff "$work/$name/linux.lines" "$work/$name/windows.lines" |
      head -5 || true)")
  for file in USERS.BBS LASTCOMB.BBS USERSEXT.BBS; do
    local a=$linuxTree/USERBASE/$file b=$windowsTree/USERBASE/$file
    if [ -e "$a" ] && [ -e "$b" ]; then
      if [ $file = USERSEXT.BBS ]; then
        only_clock_differs "$a" "$b" || problems+=("$file differs beyond the clock fields")
      else
        cmp -s "$a" "$b" || problems+=("$file differs")
      fi
    elif [ -e "$a" ] || [ -e "$b" ]; then
      problems+=("$file only on one side")
    fi
  done
  local leftLinux leftWindows
  leftLinux=$(cd "$linuxTree" && find . | sort)
  leftWindows=$(cd "$windowsTree" && find . | sort)
  [ "$leftLinux" = "$leftWindows" ] ||
    problems+=("other files: $(diff <(echo "$leftLinux") <(echo "$leftWindows") | head -5 || true)")

  if [ ${#problems[@]} -eq 0 ]; then
    echo "ok   $name (status $linuxStatus)"
  else
    echo "FAIL $name"
    printf '       %s\n' "${problems[@]}"
    failures=$((failures + 1))
  fi
}

as_is() { :; }
no_source() { rm TRIBBS/USERS.DAT; }
no_config() { rm CONFIG.KLV; }
no_user_base_directory() { rm -r USERBASE; }
old_user_base() { printf 'old users' > USERBASE/USERS.BBS; printf 'old ext' > USERBASE/USERSEXT.BBS; }
read_only_target() { printf 'old users' > USERBASE/USERS.BBS; chmod a-w USERBASE/USERS.BBS; }
short_last_record() { printf 'tail' >> TRIBBS/USERS.DAT; }

check sample as_is 'K:\' 'K:\TRIBBS'
check sample_through_z as_is '@Z@\' 'K:\TRIBBS'
check sample_argument_on_z as_is 'K:\' '@Z@\TRIBBS\'
check old_user_base_replaced old_user_base 'K:\' 'K:\TRIBBS'
check short_last_record short_last_record 'K:\' 'K:\TRIBBS'
check no_arguments as_is 'K:\'
check two_arguments as_is 'K:\' 'K:\TRIBBS' 'extra'
check no_source no_source 'K:\' 'K:\TRIBBS'
check no_config no_config 'K:\' 'K:\TRIBBS'
check system_path_invalid as_is 'K:\NONE\' 'K:\TRIBBS'
check no_user_base_directory no_user_base_directory 'K:\' 'K:\TRIBBS'
check read_only_target read_only_target 'K:\' 'K:\TRIBBS'

# The free-space check reads the working directory's own volume, here a
# 200 KiB one mounted in a folder of Wine's drive Z: (needs root; skipped
# where mounting is refused).
small=$work/small-volume
mkdir -p "$small"
if mount -t tmpfs -o size=200k klvu-small "$small" 2>/dev/null; then
  trap 'umount "$small" 2>/dev/null || true' EXIT
  workdir=$small check small_working_volume as_is 'K:\' 'K:\TRIBBS'
  umount "$small"
  trap - EXIT
  if ! grep -q 'Sorry, at least 256K of free disk space is needed to run {PROGRAM}$' \
    "$work/small_working_volume/windows.lines"; then
    echo "FAIL small_working_volume: no free-space line"
    failures=$((failures + 1))
  fi
else
  echo "skip small_working_volume (mounting a 200 KiB tmpfs is not permitted here)"
fi

[ "$failures" -eq 0 ] || { echo "$failures case(s) differ"; exit 1; }
