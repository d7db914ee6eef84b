#!/usr/bin/env bash
# Installs the desktop program for the current user under the XDG folders, or
# removes it again: the executable, its menu entry (which also makes it the
# handler of vantirpdf:// links) and its icons.
#   tools/install.sh install <built program> [icon folder]
#   tools/install.sh uninstall
# The icon folder (default: icons/ beside the program, made by the build) holds
# hicolor/<n>x<n>/apps/vantirpdf.png, each exactly the size it names.
# Uninstall removes what install added, the folders it left empty and an
# emptied [Default Applications] section; nothing else of the user's.
# Folders: $BINDIR (default ~/.local/bin), $XDG_DATA_HOME (~/.local/share),
# $XDG_CONFIG_HOME (~/.config, where the link handler is registered).
set -euo pipefail
cd "$(dirname "$0")/.."

: "${HOME:?HOME must be set}"
bindir=${BINDIR:-$HOME/.local/bin}
datadir=${XDG_DATA_HOME:-$HOME/.local/share}
configdir=${XDG_CONFIG_HOME:-$HOME/.config}
app=vantirpdf
entry=$datadir/applications/$app.desktop
scheme=x-scheme-handler/vantirpdf
icon_sizes=(16 32 48 64 128 256)

# Folders install makes are listed here (outermost first), so uninstall
# removes those, and only those, once they are empty again.
made_list=$datadir/.vantirpdf-made-folders

# Adds the missing folders on the way to $1 to the list, outermost first.
note_missing() {
  local dir=$1 missing=()
  while [[ ! -d $dir && $dir != / && $dir != "$HOME" ]]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  if ((${#missing[@]})); then printf '%s\n' "${missing[@]}" >>"$made"; fi
}

refresh_menu() {
  if command -v update-desktop-database >/dev/null 2>&1; then
    update-desktop-database -q "$datadir/applications" || true
  fi
}

case ${1:-} in
  install)
    program=${2:?the built program}
    if [[ $bindir == *[[:space:]]* ]]; then
      echo "install: the program's folder must not contain white space: $bindir" >&2
      exit 1
    fi
    icons=${3:-$(dirname "$program")/icons}
    for size in "${icon_sizes[@]}"; do
      if [[ ! -f $icons/hicolor/${size}x${size}/apps/$app.png ]]; then
        echo "install: no ${size}x${size} icon in $icons (build the program first)" >&2
        exit 1
      fi
    done
    made=$(mktemp)
    note_missing "$bindir"
    note_missing "$datadir/applications"
    note_missing "$configdir"
    for size in "${icon_sizes[@]}"; do note_missing "$datadir/icons/hicolor/${size}x${size}/apps"; done
    install -Dm755 "$program" "$bindir/$app"
    for size in "${icon_sizes[@]}"; do
      install -Dm644 "$icons/hicolor/${size}x${size}/apps/$app.png" \
        "$datadir/icons/hicolor/${size}x${size}/apps/$app.png"
    done
    mkdir -p "$datadir/applications"
    # Exec names the installed file itself: a link reaches the program as its
    # one argument (%u), which the start-up hook turns into a "deep-link".
    # Unquoted: xdg-open takes the first word of Exec as it stands.
    cat >"$entry" <<ENTRY
[Desktop Entry]
Type=Application
Name=VantirPDF
GenericName=PDF Annotator
Comment=Draw and Annotate on PDFs
Exec=$bindir/$app %u
Icon=$app
Terminal=false
Categories=Office;Viewer;
MimeType=$scheme;
ENTRY
    if command -v desktop-file-validate >/dev/null 2>&1; then desktop-file-validate "$entry"; fi
    refresh_menu
    mkdir -p "$configdir"
    XDG_CONFIG_HOME=$configdir XDG_DATA_HOME=$datadir xdg-mime default "$app.desktop" "$scheme"
    # Kept from an earlier install: folders made then are still ours.
    if [[ -f $made_list ]]; then cat "$made_list" >>"$made"; fi
    awk '!seen[$0]++' "$made" >"$made_list"
    rm -f "$made"
    echo "Installed $bindir/$app; vantirpdf:// links now open it."
    ;;
  uninstall)
    rm -f "$bindir/$app" "$entry"
    for size in "${icon_sizes[@]}"; do
      rm -f "$datadir/icons/hicolor/${size}x${size}/apps/$app.png"
    done
    refresh_menu
    # The menu cache holds only what update-desktop-database made from our entry.
    if [[ -f $datadir/applications/mimeinfo.cache ]] &&
      ! grep -q '=' "$datadir/applications/mimeinfo.cache"; then
      rm -f "$datadir/applications/mimeinfo.cache"
    fi
    for list in "$configdir/mimeapps.list" "$datadir/applications/mimeapps.list"; do
      [[ -f $list ]] || continue
      sed -i "\\|^$scheme=$app.desktop;\\?\$|d" "$list"
      # A section left without entries goes, and a list left empty too.
      awk '
        /^\[/ { if (head != "" && body != "") printf "%s%s", head, body; head = $0 "\n"; body = ""; next }
        /^[[:space:]]*$/ { if (head == "") printf "%s\n", $0; else blank = blank $0 "\n"; next }
        { if (head == "") print; else { body = body blank $0 "\n"; blank = "" } }
        END { if (head != "" && body != "") printf "%s%s", head, body }
      ' "$list" >"$list.tmp" && mv "$list.tmp" "$list"
      if ! grep -q "[^[:space:]]" "$list"; then rm -f "$list"; fi
    done
    # The folders install made, innermost first, as far as they are empty.
    if [[ -f $made_list ]]; then
      mapfile -t folders < <(sort -r "$made_list")
      rm -f "$made_list"
      for folder in "${folders[@]}"; do
        if [[ -n $folder && -d $folder ]]; then rmdir "$folder" 2>/dev/null || true; fi
      done
    fi
    echo "Removed $app."
    ;;
  *)
    echo "usage: $0 install <program> | uninstall" >&2
    exit 2
    ;;
esac
