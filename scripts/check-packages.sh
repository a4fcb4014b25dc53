#!/usr/bin/env bash
# check-packages.sh [--list FILE] BUILD_DIR
#
# The package guard. CI runs on a machine that already has packages a fresh one lacks, so a
# green build there proves nothing about scripts/deps.sh. This runs after the configure step,
# before the build, and fails naming the package when the configured build uses a file that
# belongs to a Debian package that deps.sh neither installs nor pulls in as a dependency
# (recommends and suggests excluded: deps.sh installs without them).
#
# What the build uses, from the configure step's own record in BUILD_DIR: the CMake files it
# read (package config files and find modules), the programs and package folders in its cache
# (compilers, ccache, ninja, pkg-config), the pkg-config files of the modules it found, and the
# include folders and libraries of the compile and link lines it wrote; and, when the folder was
# built before, the headers its objects included.
# --list FILE checks against the packages in FILE (one a line) instead of deps.sh's list.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/.." && pwd)
list_file=""
if [ "${1:-}" = "--list" ]; then
  list_file=${2:?--list needs a file}
  shift 2
fi
build=$(cd "${1:?usage: check-packages.sh [--list FILE] BUILD_DIR}" && pwd)
[ -f "$build/CMakeCache.txt" ] || { echo "package guard: $build is not a configured build folder" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The packages deps.sh installs.
if [ -n "$list_file" ]; then
  sed -e 's/#.*//' -e 's/[[:space:]]//g' -e '/^$/d' "$list_file" >"$tmp/list"
else
  "$here/deps.sh" --list >"$tmp/list"
fi
[ -s "$tmp/list" ] || { echo "package guard: the package list is empty" >&2; exit 2; }

# Their closure over Depends and PreDepends. A virtual package is printed as <name> and its
# providers are followed too; the architecture qualifier (:any, :amd64) names the same package.
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(cat "$tmp/list") 2>"$tmp/apt-errors" |
  awk '/^[^ ]/ { gsub(/[<>]/, ""); sub(/:.*/, ""); print }' | sort -u >"$tmp/closure" || true
unknown=$(sort -u "$tmp/list" | comm -23 - "$tmp/closure")
if [ -n "$unknown" ]; then
  echo "package guard: apt knows no package named: $(echo $unknown) (run apt-get update?)" >&2
  exit 2
fi

# The files and folders the configured build uses.
{
  # CMake files the configure step read: the dependencies of its own re-run rule.
  if [ -f "$build/build.ninja" ]; then
    awk '/^build build\.ninja: RERUN_CMAKE/ { on = 1 }
         on { line = line $0; if ($0 !~ /\$$/) { print line; exit } sub(/\$$/, "", line) }' "$build/build.ninja" |
      tr ' ' '\n'
  fi
  if [ -f "$build/CMakeFiles/Makefile.cmake" ]; then
    sed -n '/^set(CMAKE_MAKEFILE_DEPENDS/,/^ *)/p' "$build/CMakeFiles/Makefile.cmake" | tr -d '"'
  fi
  # Programs and package folders in the cache: compilers, ccache, ninja, pkg-config. Libraries
  # and include folders count where the compile and link lines below use them: a find module
  # also caches what it merely found (FindOpenGL's EGL and GLU).
  grep -v '_INCLUDE_DIR:' "$build/CMakeCache.txt" | sed -n -E 's/^[A-Za-z0-9_.+-]+_DIR:PATH=(\/.*)$/\1/p'
  sed -n -E 's/^[A-Za-z0-9_.+-]+:FILEPATH=(\/.*)$/\1/p' "$build/CMakeCache.txt" |
    while IFS= read -r f; do
      case $f in *.so|*.so.*|*.a) ;; *) [ -f "$f" ] && [ -x "$f" ] && echo "$f" ;; esac
    done
  # pkg-config files of the modules that were found.
  sed -n -E 's/^__pkg_config_arguments_([A-Za-z0-9_]+):INTERNAL=(.*)$/\1 \2/p' "$build/CMakeCache.txt" |
    while read -r prefix args; do
      grep -qx "${prefix}_FOUND:INTERNAL=1" "$build/CMakeCache.txt" || continue
      for m in ${args//;/ }; do
        case $m in REQUIRED|QUIET|IMPORTED_TARGET|GLOBAL|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH) continue ;; esac
        pkg-config --path "${m%%[<>=]*}" 2>/dev/null || echo "pkg-config module ${m%%[<>=]*}"
      done
    done
  # Include folders and libraries on the compile and link lines.
  if [ -f "$build/build.ninja" ]; then
    grep -E '^ +(INCLUDES|LINK_LIBRARIES|LINK_PATH|LINK_FLAGS) = ' "$build/build.ninja" | tr ' ' '\n' |
      sed -E 's/^-(I|isystem|L)//'
  fi
  # The headers the objects included, when the folder was built before (ninja's record):
  # it also names a header found in a default include folder.
  if [ -f "$build/.ninja_deps" ] && command -v ninja >/dev/null; then
    ninja -C "$build" -t deps 2>/dev/null | sed -n 's/^ \+\(\/.*\)$/\1/p'
  fi
} | grep -E '^/|^pkg-config module' | sort -u >"$tmp/candidates"

if grep '^pkg-config module' "$tmp/candidates" >&2; then
  echo "package guard: pkg-config cannot find the module above any more" >&2
  exit 2
fi
: >"$tmp/used"
while IFS= read -r p; do
  case $p in "$src"/*|"$build"/*|"$src"|"$build") continue ;; esac
  [ -e "$p" ] && echo "$p" >>"$tmp/used"
done <"$tmp/candidates"

# Owners: "pkg[:arch][, pkg...]: path" for each path dpkg knows.
owners() {
  dpkg-query -S "$@" 2>/dev/null | grep -v '^diversion ' |
    awk '{ i = index($0, ": /"); print substr($0, i + 2) "\t" substr($0, 1, i - 1) }' || true
}
owners $(cat "$tmp/used") >"$tmp/owned"
cut -f1 "$tmp/owned" | sort -u >"$tmp/owned-paths"
sort -u "$tmp/used" | comm -23 - "$tmp/owned-paths" >"$tmp/unowned"
# A path dpkg does not know may still be a package's file under another name: an alternatives
# symlink (/usr/bin/c++), or a file recorded under /lib on a merged /usr.
: >"$tmp/aliases"
while IFS= read -r p; do
  r=$(realpath -e "$p" 2>/dev/null || echo "$p")
  for a in "$r" "${r#/usr}" "/usr$r"; do
    [ "$a" != "$p" ] && [ -n "$a" ] && printf '%s\t%s\n' "$a" "$p" >>"$tmp/aliases"
  done
done <"$tmp/unowned"
if [ -s "$tmp/aliases" ]; then
  owners $(cut -f1 "$tmp/aliases" | sort -u) |
    awk -F'\t' 'NR == FNR { alias[$1] = alias[$1] " " $2; next }
                ($1 in alias) { n = split(alias[$1], ps, " "); for (i = 1; i <= n; i++) print ps[i] "\t" $2 }' \
      "$tmp/aliases" - >>"$tmp/owned"
fi

# A path is covered when one of its owners is in the closure; otherwise its owners are missing.
awk -F'\t' -v closure="$tmp/closure" '
  BEGIN { while ((getline p < closure) > 0) inlist[p] = 1 }
  { seen[$1] = 1
    n = split($2, os, /, */); ok = 0; names = ""
    for (i = 1; i <= n; i++) { sub(/:.*/, "", os[i]); if (os[i] in inlist) ok = 1; names = names (i > 1 ? " or " : "") os[i] }
    if (ok) covered[$1] = 1; else if (!($1 in want)) want[$1] = names }
  END { for (p in want) if (!(p in covered)) print want[p] "\t" p }' "$tmp/owned" | sort >"$tmp/missing"
cut -f1 "$tmp/owned" | sort -u | comm -13 - <(sort -u "$tmp/used") >"$tmp/nobody"

status=0
if [ -s "$tmp/missing" ]; then
  status=1
  cut -f1 "$tmp/missing" | uniq | while IFS= read -r pkg; do
    files=$(awk -F'\t' -v k="$pkg" '$1 == k { print $2 }' "$tmp/missing")
    n=$(echo "$files" | wc -l)
    echo "package guard: the build uses $(echo "$files" | head -n1)$([ "$n" -gt 1 ] && echo " and $((n - 1)) more file(s)") of $pkg,"
    echo "  which scripts/deps.sh neither installs nor pulls in"
  done
  echo "package guard: missing from scripts/deps.sh: $(cut -f1 "$tmp/missing" | uniq | paste -sd' ')"
fi
if [ -s "$tmp/nobody" ]; then
  status=1
  echo "package guard: the build uses files that no Debian package brings (a fresh machine lacks them):"
  sed 's/^/  /' "$tmp/nobody"
fi
[ $status -eq 0 ] && echo "package guard: every file the build uses comes from scripts/deps.sh's packages ($(wc -l <"$tmp/used") paths, $(wc -l <"$tmp/list") packages)"
exit $status
