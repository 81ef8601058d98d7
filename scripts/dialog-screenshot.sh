#!/bin/sh
# Takes a screenshot of the settings dialog on a virtual X display.
# Needs: apt-get install xvfb x11-apps netpbm
#   scripts/dialog-screenshot.sh dialog.png [BUILD_DIR]
set -eu
out=$(realpath -m "${1:-dialog.png}")
build=$(realpath "${2:-build}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat > "$work/shot.sh" <<SHOT
#!/bin/sh
XDG_CONFIG_HOME="$work/config" "$build/tests/src/display/display_preview" "$work" &
pid=\$!
sleep 4
xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$out"
kill \$pid
wait \$pid || true
SHOT
chmod +x "$work/shot.sh"
xvfb-run -a -s "-screen 0 400x420x24" "$work/shot.sh" >/dev/null 2>&1
echo "$out"
