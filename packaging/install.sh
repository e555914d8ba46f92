#!/bin/sh
# Adds Glimmerdock, run from this folder, to the current user's application menu: a desktop
# entry and icons under ~/.local/share, nothing outside the home folder. The application
# updates itself inside this folder, so keep it where it is (or run this again after moving
# it). "install.sh --remove" takes the entry and the icons away again.
set -eu
here=$(cd "$(dirname "$0")" && pwd -P)
data="$HOME/.local/share"
entry="$data/applications/glimmerdock.desktop"
icons="$data/icons/hicolor"

if [ "${1:-}" = "--remove" ]; then
  rm -f "$entry" "$icons/32x32/apps/glimmerdock.png" "$icons/128x128/apps/glimmerdock.png" \
    "$icons/256x256/apps/glimmerdock.png"
  exit 0
fi

for size in 32x32:32x32 128x128:128x128 256x256:128x128@2x; do
  mkdir -p "$icons/${size%%:*}/apps"
  cp "$here/icons/${size#*:}.png" "$icons/${size%%:*}/apps/glimmerdock.png"
done

# The desktop entry's quoting: inside double quotes \ " ` $ take a backslash, and string
# escaping doubles each backslash again; a field code's % is written %%.
exec_path=$(printf '%s' "$here/glimmerdock" | sed -e 's/\\/\\\\\\\\/g' -e 's/["`$]/\\\\&/g' -e 's/%/%%/g')
mkdir -p "$data/applications"
while IFS= read -r line; do
  case $line in
    Exec=*) printf 'Exec="%s"\n' "$exec_path" ;;
    *) printf '%s\n' "$line" ;;
  esac
done <"$here/glimmerdock.desktop" >"$entry"
echo "Glimmerdock is in your application menu: $entry"
