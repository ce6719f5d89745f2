"""Prints the _NET_WM_WINDOW_TYPE atoms of an X window, one a line (a GTK dialog says _NET_WM_WINDOW_TYPE_DIALOG)."""
import sys

from Xlib import X, display

screen = display.Display()
window = screen.create_resource_object("window", int(sys.argv[1]))
prop = window.get_full_property(screen.intern_atom("_NET_WM_WINDOW_TYPE"), X.AnyPropertyType)
for atom in prop.value if prop else []:
    print(screen.get_atom_name(atom))
