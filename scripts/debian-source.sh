#!/usr/bin/env bash
# debian-source.sh PACKAGE VERSION DEST
# Unpacks Debian's source package PACKAGE at VERSION (with Debian's patches) into DEST,
# through a private apt configuration: the machine's own sources are left as they are.
# Downloads are kept in ${XDG_CACHE_HOME:-~/.cache}/corvalith/debian-source between builds.
set -euo pipefail
package=$1 version=$2 dest=$3

cache=${XDG_CACHE_HOME:-$HOME/.cache}/corvalith/debian-source
mkdir -p "$cache/lists/partial" "$cache/archives/partial" "$cache/$package-$version"
dsc="$cache/$package-$version/${package}_${version#*:}.dsc"

if [ ! -f "$dsc" ]; then
  # The deb-src twins of the machine's Debian sources.
  list="$cache/sources.list"
  : > "$list"
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    case "$f" in
      *.list) sed -n 's/^deb \(.*\)$/deb-src \1/p' "$f" | grep -E 'debian' >> "$list" || true ;;
      *.sources)
        awk '/^URIs:/ {u=$2} /^Suites:/ {s=""; for (i=2;i<=NF;i++) s=s" "$i} /^Components:/ {c=""; for (i=2;i<=NF;i++) c=c" "$i}
             /^Signed-By:/ {k=$2}
             /^$/ { if (u ~ /debian/) { n=split(s, a, " "); for (i=1;i<=n;i++) print "deb-src [signed-by=" k "] " u " " a[i] c }; u=s=c=k="" }
             END { if (u ~ /debian/) { n=split(s, a, " "); for (i=1;i<=n;i++) print "deb-src [signed-by=" k "] " u " " a[i] c } }' "$f" >> "$list" ;;
    esac
  done
  [ -s "$list" ] || { echo "debian-source.sh: no Debian apt source found to fetch $package from" >&2; exit 1; }
  opts=(-o "Dir::Etc::SourceList=$list" -o "Dir::Etc::SourceParts=/nonexistent"
        -o "Dir::State::Lists=$cache/lists" -o "Dir::Cache=$cache" -o "APT::Sandbox::User=root" -qq)
  apt-get "${opts[@]}" update
  (cd "$cache/$package-$version" && apt-get "${opts[@]}" source --download-only "$package=$version")
fi

# dpkg-source leaves copies of the tarballs beside what it unpacks: unpack in a scratch folder.
rm -rf "$dest"
mkdir -p "$(dirname "$dest")"
scratch=$(mktemp -d "$(dirname "$dest")/.unpack.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && dpkg-source --no-check -x "$dsc" source >/dev/null)
mv "$scratch/source" "$dest"
