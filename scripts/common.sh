# Shared by scripts/run and scripts/test: what the project needs from Debian, and how it
# is configured and built. Source it; do not run it.

# Debian packages the build, the window and the tests need.
HOPWARDEN_PACKAGES=(
  g++ cmake ninja-build pkg-config libseccomp-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev fonts-dejavu-core fonts-dejavu-extra
  googletest libgtest-dev libgmock-dev
  xvfb xauth
  iproute2 dnsmasq-base nftables
  clang-format clang-tidy
  desktop-file-utils appstream man-db libcap2-bin dpkg-dev lintian
  python3
  libyaml-cpp-dev libcpp-httplib-dev prometheus openssl systemd
  clang libclang-rt-14-dev
  openbox
  qt6-svg-dev
)

hopwarden_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# Installs whatever of HOPWARDEN_PACKAGES is missing, as root or through sudo.
ensure_packages() {
  local missing=() package
  for package in "${HOPWARDEN_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
      || missing+=("$package")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing missing packages: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
    "${missing[@]}"
}

# configure_and_build BUILD_DIR [CMAKE_ARGS...]
configure_and_build() {
  local dir=$1
  shift
  cmake -S "$hopwarden_root" -B "$dir" -G Ninja "$@"
  cmake --build "$dir" --parallel "$(nproc)"
}
