#!/usr/bin/env bash
# Installs the desktop program for the current user under the XDG folders, or
# removes it again: the executable, its menu entry (which also makes it the
# handler of vantirpdf:// links) and its icons.
#   tools/install.sh install <built program>
#   tools/install.sh uninstall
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
    install -Dm755 "$program" "$bindir/$app"
    install -Dm644 web/static/favicon.png "$datadir/icons/hicolor/32x32/apps/$app.png"
    install -Dm644 web/static/logo.png "$datadir/icons/hicolor/256x256/apps/$app.png"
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
    echo "Installed $bindir/$app; vantirpdf:// links now open it."
    ;;
  uninstall)
    rm -f "$bindir/$app" "$entry" "$datadir/icons/hicolor/32x32/apps/$app.png" \
      "$datadir/icons/hicolor/256x256/apps/$app.png"
    refresh_menu
    for list in "$configdir/mimeapps.list" "$datadir/applications/mimeapps.list"; do
      if [[ -f $list ]]; then sed -i "\\|^$scheme=$app.desktop;\\?\$|d" "$list"; fi
    done
    echo "Removed $app."
    ;;
  *)
    echo "usage: $0 install <program> | uninstall" >&2
    exit 2
    ;;
esac
