#!/usr/bin/env bash
# ./build.sh          install what is missing (as root), configure and build
# ./build.sh test     ... then run the whole test suite
# ./build.sh run [--family x|c|serial-boot] [file]
#                     build what the demo needs, then start the download tool on
#                     the demo set-up of one module family (the S family by default;
#                     tools/demo.sh --help tells more)
# ./build.sh asan     configure and build with the sanitizers, then run the tests
# ./build.sh fuzz     build the fuzz targets with clang and libFuzzer (build-fuzz/)
set -euo pipefail
# ./build.sh run takes a file named relative to the caller's folder.
caller=$PWD
cd "$(dirname "$0")"

PACKAGES=(g++ cmake ninja-build pkg-config qt6-base-dev libmspack-dev libpugixml-dev
          libgtest-dev libgmock-dev libbenchmark-dev libboost-dev zlib1g-dev
          srecord lrzsz gcab cabextract socat xauth clang libclang-rt-dev)

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "build.sh: missing packages (install them as root): ${missing[*]}" >&2
    return 0
  fi
  echo "build.sh: installing ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
}

configure_build() {
  local preset=$1
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$(nproc)"
}

cmd=${1:-build}
install_missing
case "$cmd" in
  build)
    configure_build default
    ;;
  test)
    configure_build default
    ctest --test-dir build --output-on-failure -j "$(nproc)"
    # Once more built by clang with its undefined-behaviour checks: gcc cannot
    # see a call through a pointer of another function type.
    configure_build ubsan
    ctest --test-dir build-ubsan --output-on-failure -j "$(nproc)"
    ;;
  asan)
    configure_build asan
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)"
    ;;
  fuzz)
    CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZYM_LIBFUZZER=ON >/dev/null
    cmake --build build-fuzz -j "$(nproc)"
    echo "fuzz targets in build-fuzz/fuzz/ (run e.g. mkdir -p /tmp/reg-corpus; build-fuzz/fuzz/fuzz_reg /tmp/reg-corpus fuzz/corpus/reg: new inputs go to the first folder)"
    ;;
  run)
    # Only what the demo needs: the programs, the libraries and the samples
    # (the tests, benchmarks and fuzz replayers come with ./build.sh test).
    cmake --preset default >/dev/null
    cmake --build --preset default --target demo -j "$(nproc)"
    demo=$PWD/tools/demo.sh
    cd "$caller"
    exec "$demo" "${@:2}"
    ;;
  *)
    echo "usage: ./build.sh [build|test|run|asan|fuzz]" >&2
    exit 2
    ;;
esac
