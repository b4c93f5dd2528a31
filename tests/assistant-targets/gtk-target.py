#!/usr/bin/python3
"""A small GTK 3 program whose fields the writing helper's end-to-end tests read over AT-SPI.

Commands on standard input, one a line, each answered on standard output:
  focus NAME | text NAME TEXT | select NAME START END | geometry NAME | cursor NAME POSITION | quit
NAME is email, password or notes; TEXT has "\\n" for line breaks.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import GdkX11, GLib, Gtk  # noqa: E402,F401


def answer(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


window = Gtk.Window(title="Wyvra GTK Target")
window.set_default_size(420, 320)
window.move(500, 40)
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
window.add(box)
email = Gtk.Entry()
email.set_placeholder_text("Email")
email.get_accessible().set_name("Email")
password = Gtk.Entry()
password.set_visibility(False)
password.get_accessible().set_name("Password")
notes = Gtk.TextView()
notes.get_accessible().set_name("Notes")
notes.set_size_request(400, 200)
box.pack_start(email, False, False, 0)
box.pack_start(password, False, False, 0)
box.pack_start(notes, True, True, 0)
widgets = {"email": email, "password": password, "notes": notes}


def origin(widget):
    x, y = widget.translate_coordinates(window, 0, 0)
    _, wx, wy = window.get_window().get_origin()
    return wx + x, wy + y


def command(source, condition):
    line = sys.stdin.readline()
    if not line:
        Gtk.main_quit()
        return False
    line = line.rstrip("\n")
    words = line.split(" ")
    name = words[1] if len(words) > 1 else "notes"
    target = widgets.get(name, notes)
    if words[0] == "focus":
        window.present()
        if isinstance(target, Gtk.Entry):
            target.grab_focus_without_selecting()
        else:
            target.grab_focus()
        answer("ok")
    elif words[0] == "text":
        text = line.split(" ", 2)[2] if len(words) > 2 else ""
        text = text.replace("\\n", "\n")
        if target is notes:
            buffer = notes.get_buffer()
            buffer.set_text(text)
            buffer.place_cursor(buffer.get_end_iter())
        else:
            target.set_text(text)
            target.set_position(-1)
        answer("ok")
    elif words[0] == "select":
        start, end = int(words[2]), int(words[3])
        if target is notes:
            buffer = notes.get_buffer()
            buffer.select_range(buffer.get_iter_at_offset(start), buffer.get_iter_at_offset(end))
        else:
            target.select_region(start, end)
        answer("ok")
    elif words[0] == "geometry":
        x, y = origin(target)
        allocation = target.get_allocation()
        answer("%d %d %d %d" % (x, y, allocation.width, allocation.height))
    elif words[0] == "cursor":
        buffer = notes.get_buffer()
        location = notes.get_iter_location(buffer.get_iter_at_offset(int(words[2])))
        wx, wy = notes.buffer_to_window_coords(Gtk.TextWindowType.TEXT, location.x, location.y)
        _, ox, oy = notes.get_window(Gtk.TextWindowType.TEXT).get_origin()
        answer("%d %d %d %d" % (ox + wx, oy + wy, location.width, location.height))
    elif words[0] == "quit":
        Gtk.main_quit()
        return False
    else:
        answer("unknown")
    return True


def ready(*_):
    answer("ready %d" % window.get_window().get_xid())
    return False


window.connect("destroy", Gtk.main_quit)
window.show_all()
GLib.io_add_watch(sys.stdin, GLib.IO_IN | GLib.IO_HUP, command)
GLib.idle_add(ready)
Gtk.main()
