#!/usr/bin/env bash
# The Debian package: build it, install it with dpkg, run `vorn demo` and a
# Python session from the installed files only, remove it, and check that
# nothing is left behind. The install lasts only as long as those two runs.
set -euo pipefail
cd "$(dirname "$0")/../.."
sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi

deb=$(bash scripts/package.sh | tail -n 1)
echo "package: $deb"
dpkg-deb --info "$deb" | sed -n '/Package:/,/Installed-Size:/p'

if dpkg-query -W -f='${Status}' vorn 2>/dev/null | grep -q "install ok installed"; then
  echo "package stage: a vorn package is installed already; not touching it"; exit 1
fi
"${sudo_cmd[@]}" dpkg -i "$deb"
trap '"${sudo_cmd[@]}" dpkg --purge vorn >/dev/null 2>&1 || true' EXIT
mapfile -t files < <(dpkg-query -L vorn)

status=0
# Run from an empty folder with a clean environment: only installed files.
run_dir=$(mktemp -d)
(cd "$run_dir" && env -i PATH=/usr/bin:/bin HOME="$run_dir" bash -c '
   set -eo pipefail
   [[ "$(command -v vorn)" == /usr/bin/vorn ]]
   for lib in $(ldd /usr/bin/vorn | awk "/lib(vorn|kezomain|vornapf)\\.so/ {print \$3}"); do
     real=$(readlink -f "$lib")
     if [[ "$real" != /usr/lib/* ]]; then echo "vorn loads $real from outside the package"; exit 1; fi
   done
   vorn demo | tail -n 3
   python3 -c "
import vorn
assert vorn.__file__.startswith(\"/usr/lib/python3/dist-packages/vorn/\"), vorn.__file__
with vorn.Stations(emulator_station=5), vorn.Link(station=5) as link:
    assert link.sys_info_get()[4:17] == b\"VORNAPF 1.0.0\"
print(\"python: import vorn from\", vorn.__file__, \"ok\")
" 2>&1 | grep -v "^\*\*\*\*\*\*" | grep .') || status=1
rm -rf "$run_dir"

# --purge, not only -r: the package holds no configuration to keep, and the
# machine is left as it was, without even a record of the package.
"${sudo_cmd[@]}" dpkg --purge vorn
trap - EXIT
if dpkg-query -W vorn >/dev/null 2>&1; then
  echo "package stage: dpkg still knows the package after the purge"; status=1
fi
# Every file, and every folder of the package's own (named after it), is gone.
for f in "${files[@]}"; do
  if [[ -e "$f" && ( ! -d "$f" || "$f" == */vorn || "$f" == */vornapf || "$f" == */vorn/* ) ]]; then
    echo "left behind: $f"; status=1
  fi
done
if ((status == 0)); then echo "package stage: PASS"; else echo "package stage: FAIL"; fi
exit $status
