# Shared by scripts/run and scripts/test: installs the Debian packages that are missing, once.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
JOBS="$(nproc 2>/dev/null || echo 2)"
cd "$ROOT"

PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  clang libclang-rt-14-dev clang-format
  zlib1g-dev libjpeg62-turbo-dev
  qt6-base-dev qt6-svg-dev libgl-dev qt6-translations-l10n fonts-ipafont-gothic
  libgtest-dev libgmock-dev libbenchmark-dev
  libpng-dev libgif-dev libdeflate-dev libstb-dev libspng-dev
  xvfb xauth
  openbox xdotool x11-utils dbus dbus-x11 at-spi2-core python3 python3-pyatspi gir1.2-atspi-2.0
  dpkg-dev appstream desktop-file-utils groff-base lintian bash-completion
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

ensure_packages() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
}

# configure_build PRESET [cmake options...]: configures the preset's tree (see CMakePresets.json) with these
# options every time (quick when nothing changed, and it keeps scripts/run and scripts/test from inheriting
# each other's settings), then builds it.
configure_build() {
  local preset="$1"; shift
  cmake --preset "$preset" "$@" > /dev/null
  cmake --build --preset "$preset" -j "$JOBS"
}
