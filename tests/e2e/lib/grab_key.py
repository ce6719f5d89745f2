"""Holds an X key grab on the root window, as another program's global
shortcut would: grab_key.py KEYSYM MODIFIER... (Control, Mod1, Shift, Mod4).
Prints "grabbed" once the server has accepted the grab, then holds it until
killed."""
import sys
import time

from Xlib import X, XK, display, error

screen = display.Display()
root = screen.screen().root
keycode = screen.keysym_to_keycode(XK.string_to_keysym(sys.argv[1]))
mask = 0
for name in sys.argv[2:]:
    mask |= {"Control": X.ControlMask, "Mod1": X.Mod1Mask, "Shift": X.ShiftMask, "Mod4": X.Mod4Mask}[name]
catcher = error.CatchError(error.BadAccess)
# The same combination with Num Lock and Caps Lock, as desktop shortcuts grab it.
for extra in (0, X.Mod2Mask, X.LockMask, X.Mod2Mask | X.LockMask):
    root.grab_key(keycode, mask | extra, True, X.GrabModeAsync, X.GrabModeAsync, onerror=catcher)
screen.sync()
if catcher.get_error():
    print("refused", flush=True)
    sys.exit(1)
print("grabbed", flush=True)
while True:
    time.sleep(3600)
