# The test code signature: a manifest of everything in a bundle except the
# signature folder itself, one line per entry, sorted by path:
#   file <sha256 of the content> <path>
#   link <sha256 of the link text> <path>
#   other - <path>          (fifos, sockets, devices)
# Folders are not sealed (an extra empty folder does not break it), nor are
# permission bits, as with the real signature's resource seal.
# Sourced, never run.

signature_file_of() { printf '%s/Contents/_CodeSignature/CodeResources' "$1"; }

# Prints the manifest of bundle $1 (which must be a folder). The cost per file
# is small: one listing, and one hashing process for all regular files together.
signature_manifest() {
  local bundle=$1
  echo "quintark-test-signature 1"
  (
    set -o pipefail
    cd "$bundle" || exit 1
    entries() { find . -mindepth 1 -path ./Contents/_CodeSignature -prune -o ! -type d "$@"; }
    broken=$(entries -name $'*\n*' -printf '%P' -quit) || exit 1
    if [ -n "$broken" ]; then
      echo "signature: a path with a line break cannot be sealed: $broken" >&2
      exit 1
    fi
    {
      # "HASH  PATH", NUL-ended and unescaped.
      entries -type f -print0 | xargs -0 -r sha256sum -z -- |
        while IFS= read -r -d '' line; do
          path=${line:66}
          printf 'file %s %s\n' "${line:0:64}" "${path#./}"
        done || exit 1
      entries -type l -printf '%P\0%l\0' |
        while IFS= read -r -d '' path && IFS= read -r -d '' target; do
          printf 'link %s %s\n' "$(printf '%s' "$target" | sha256sum | cut -d' ' -f1)" "$path"
        done || exit 1
      entries ! -type f ! -type l -printf 'other - %P\n' || exit 1
    } | LC_ALL=C sort -k3
  )
}
