#!/usr/bin/env bash
# Runs a GUI test program on an X server of its own. Tests that move the real
# pointer click at screen coordinates; on the display that the other GUI tests
# share, another test's window may lie on top there (Xvfb has no window manager
# and puts every window at the same place).
exec xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
