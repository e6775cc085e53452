# The test code signature: a manifest of everything in a bundle except the
# signature folder itself, one line per entry, sorted by path:
#   file <sha256 of the content> <path>
#   link <sha256 of the link text> <path>
#   other - <path>          (fifos, sockets, devices)
# Folders are not sealed (an extra empty folder does not break it), nor are
# permission bits, as with the real signature's resource seal.
# Sourced, never run.

signature_file_of() { printf '%s/Contents/_CodeSignature/CodeResources' "$1"; }

# Prints the manifest of bundle $1 (which must be a folder).
signature_manifest() {
  local bundle=$1 path kind
  echo "quintark-test-signature 1"
  (
    set -o pipefail
    cd "$bundle" || exit 1
    find . -mindepth 1 -path ./Contents/_CodeSignature -prune -o ! -type d -print0 |
      while IFS= read -r -d '' path; do
        path=${path#./}
        case $path in *$'\n'*)
          echo "signature: a path with a line break cannot be sealed: $path" >&2
          exit 1
          ;;
        esac
        if [ -L "$path" ]; then
          kind="link $(printf '%s' "$(readlink -- "$path")" | sha256sum | cut -d' ' -f1)"
        elif [ -f "$path" ]; then
          kind="file $(sha256sum -- <"$path" | cut -d' ' -f1)"
        else
          kind="other -"
        fi
        printf '%s %s\n' "$kind" "$path"
      done | LC_ALL=C sort -k3
  )
}
