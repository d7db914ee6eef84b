#!/usr/bin/env bash
# Installs every Debian package the build and the tests need, then the web
# packages. Idempotent: packages already present are skipped, and the package
# lists are refreshed at most once, only when something is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

DEB_PACKAGES=(
  build-essential cmake pkg-config git ca-certificates
  nodejs npm
  clang clang-format libclang-rt-14-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev webkit2gtk-driver
  nlohmann-json3-dev libbrotli-dev brotli libcurl4-openssl-dev libsodium-dev
  libcpp-httplib-dev libsqlite3-dev libssl-dev
  libcli11-dev # the services' command line
  chromium xvfb xauth openbox xdotool x11-utils wmctrl
  qpdf poppler-utils fonts-dejavu-core
  # faces the Markdown conversion embeds beyond the standard PDF fonts
  # (Greek, Cyrillic, signs; CJK; emoji; Thai, Devanagari), copied in by tools/copy-web-assets.mjs
  fonts-dejavu-extra fonts-droid-fallback fonts-symbola
  fonts-noto-core # Thai and Devanagari
  woff2 # the TrueType copy of the handwriting face (tools/copy-web-assets.mjs)
  libharfbuzz-bin # hb-subset: the small files of the interface faces (tools/copy-web-assets.mjs); hb-view: the shaped-text reference of the Markdown tests
  iproute2 # the private loopback of the desktop sharing test
  r-doc-pdf # large real documents (pdfTeX manuals) for the open and export benchmarks and tests
  # colour emoji of the interface (template picker, drop area, stamps)
  fonts-noto-color-emoji
  # the Word conversion stand-in (LibreOffice headless with its PDF import;
  # qpdf cuts long documents into pieces, joined into one Word document with
  # libzip and pugixml; poppler's pdfinfo and pdftocairo read the pages'
  # sizes and see-through strokes); unzip and zip for its tests
  libreoffice-writer-nogui libreoffice-draw-nogui libzip-dev libpugixml-dev unzip zip
  # signing keys of the updater tests; the link handler of `make install`
  minisign xdg-utils desktop-file-utils
  # manuals the local search stand-in indexes (tools/build-search-index.mjs)
  libtasn1-doc bzip2-doc zlib1g-dev nettle-dev shared-mime-info fontconfig
)

missing=()
for p in "${DEB_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# node and npm may come from outside Debian on some machines: a working node
# of version 20 or later is enough.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    [[ "$p" == nodejs || "$p" == npm ]] || filtered+=("$p")
  done
  missing=("${filtered[@]+"${filtered[@]}"}")
fi
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  SUDO=""
  [[ $(id -u) -eq 0 ]] || SUDO="sudo"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# Web packages, from the committed lock file; skipped while node_modules was
# installed from this very lock file.
stamp=node_modules/.vantir-lock.sha256
want=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(cat "$stamp") != "$want" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" >"$stamp"
fi
