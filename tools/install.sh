#!/usr/bin/env bash
# Installs the desktop program for the current user under the XDG folders, or
# removes it again: the executable, its menu entry (which also makes it the
# handler of vantirpdf:// links) and its icons.
#   tools/install.sh install <built program> [icon folder]
#   tools/install.sh uninstall
# The icon folder (default: icons/ beside the program, made by the build) holds
# hicolor/<n>x<n>/apps/vantirpdf.png, each exactly the size it names.
# Uninstall removes what install added and the folders it made, and gives
# the user's association list back as it was before; nothing else of the
# user's changes.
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
# What the user's files were before the first install and what install left
# them as, so uninstall gives each back exactly as it was.
state=$datadir/.vantirpdf-install-state
# The association lists install may change (xdg-mime writes the first; older
# versions wrote the second), each under a name of its own in $state.
lists=("$configdir/mimeapps.list:config-mimeapps.list" "$datadir/applications/mimeapps.list:data-mimeapps.list")
cache=$datadir/applications/mimeinfo.cache

# Adds the missing folders on the way to $1 to the list, outermost first.
note_missing() {
  local dir=$1 missing=()
  while [[ ! -d $dir && $dir != / && $dir != "$HOME" ]]; do
    missing=("$dir" "${missing[@]}")
    dir=$(dirname "$dir")
  done
  if ((${#missing[@]})); then printf '%s\n' "${missing[@]}" >>"$made"; fi
}

# Keeps $1 as it is now under the name $2, unless an earlier install already
# kept it (the state before the first install is the one to go back to).
remember_before() {
  local file=$1 name=$2
  [[ -e $state/$name.before || -e $state/$name.absent ]] && return 0
  if [[ -f $file ]]; then cp -p "$file" "$state/$name.before"; else : >"$state/$name.absent"; fi
}

# Before xdg-mime: notes whether the list $1 (kept as $2) is a symbolic link,
# and where it leads. xdg-mime writes a new file and moves it over the list,
# which would put a regular file in place of the user's link.
note_link() {
  local list=$1 name=$2 folder
  if [[ ! -L $list ]]; then
    rm -f "$state/$name.link"
    return 0
  fi
  readlink "$list" >"$state/$name.link"
  # xdg-mime cannot write a list whose link leads into a folder not there.
  folder=$(dirname "$(readlink -m "$list")")
  note_missing "$folder"
  mkdir -p "$folder"
}

# After xdg-mime: a list that was a link is one again, leading where it did,
# with what xdg-mime wrote now written through it.
keep_link() {
  local list=$1 name=$2 written
  [[ -f $state/$name.link && ! -L $list ]] || return 0
  written=$(mktemp)
  if [[ -f $list ]]; then cat "$list" >"$written"; fi
  ln -sfn "$(cat "$state/$name.link")" "$list"
  # A link that led nowhere now leads to the file it names (removed again on
  # uninstall).
  cat "$written" >"$list"
  rm -f "$written"
}

# Removes the list $1; for a link, the file it leads to (the link stays, as
# it was before install made that file).
remove_list() {
  local list=$1
  if [[ -L $list ]]; then rm -f "$(readlink -f "$list")"; else rm -f "$list"; fi
}

# Puts back the user's list $1 (kept as $2): exactly as it was when nothing
# but install changed it since; otherwise only the line install wrote goes,
# with the section install added if that is empty now.
restore_list() {
  local list=$1 name=$2
  if [[ -f $state/$name.after && -f $list ]] && cmp -s "$list" "$state/$name.after"; then
    if [[ -f $state/$name.before ]]; then
      cat "$state/$name.before" >"$list"
    else
      remove_list "$list"
    fi
    return 0
  fi
  [[ -f $list ]] || return 0
  grep -q "^$scheme=$app.desktop;\?\$" "$list" || return 0
  local added_section=1
  if [[ -f $state/$name.before ]] && grep -q '^\[Default Applications\]' "$state/$name.before"; then
    added_section=0
  fi
  awk -v line="$scheme=$app.desktop" -v added_section="$added_section" '
    $0 == line || $0 == line ";" { next }
    { lines[++n] = $0 }
    END {
      for (i = 1; i <= n; i++) {
        if (added_section && lines[i] == "[Default Applications]") {
          empty = 1
          for (j = i + 1; j <= n && substr(lines[j], 1, 1) != "["; j++) if (lines[j] ~ /[^[:space:]]/) empty = 0
          if (empty) {
            # The blank line xdg-mime put before the section it added goes too.
            if (i > 1 && lines[i - 1] == "" && j > n) drop[i - 1] = 1
            drop[i] = 1
          }
        }
      }
      for (i = 1; i <= n; i++) if (!drop[i]) print lines[i]
    }
  ' "$list" >"$list.tmp" && cat "$list.tmp" >"$list" && rm -f "$list.tmp"
  if [[ ! -f $state/$name.before ]] && ! grep -q "[^[:space:]]" "$list"; then remove_list "$list"; fi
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
    mkdir -p "$state"
    remember_before "$cache" mimeinfo.cache
    for pair in "${lists[@]}"; do remember_before "${pair%%:*}" "${pair#*:}"; done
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
    for pair in "${lists[@]}"; do note_link "${pair%%:*}" "${pair#*:}"; done
    XDG_CONFIG_HOME=$configdir XDG_DATA_HOME=$datadir xdg-mime default "$app.desktop" "$scheme"
    for pair in "${lists[@]}"; do keep_link "${pair%%:*}" "${pair#*:}"; done
    for pair in "${lists[@]}"; do
      if [[ -f ${pair%%:*} ]]; then cp -p "${pair%%:*}" "$state/${pair#*:}.after"; fi
    done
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
    for pair in "${lists[@]}"; do restore_list "${pair%%:*}" "${pair#*:}"; done
    # The menu cache is the menu's own index: one that install created goes,
    # one the user had is made again without our entry.
    if [[ -e $state/mimeinfo.cache.absent ]]; then
      rm -f "$cache"
    else
      refresh_menu
      # Installed by a version that kept no state: a cache that holds nothing
      # but its heading can only be the one made for our entry.
      if [[ ! -d $state && -f $cache ]] && ! grep -q '=' "$cache"; then rm -f "$cache"; fi
    fi
    rm -rf "$state"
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
