#!/usr/bin/env bash
# Installs every Debian 12 package the build, the program and the tests need.
set -euo pipefail
packages=(
  build-essential cmake ninja-build ccache pkg-config git
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libqt6opengl6-dev
  libgl-dev libxkbcommon-dev
  libsqlite3-dev sqlite3
  libpq-dev postgresql-15 postgresql-contrib libqt6sql6-psql
  libpugixml-dev libcurl4-openssl-dev libsodium-dev
  qtkeychain-qt6-dev libxlsxwriter-dev libcpp-httplib-dev libgmime-3.0-dev libxml2-dev
  libquazip1-qt6-dev qt6-charts-dev qt6-translations-l10n
  fonts-noto-cjk fonts-wqy-zenhei xvfb xauth
  poppler-utils openssl desktop-file-utils appstream
  python3
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
