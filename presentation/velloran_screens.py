"""VELLORAN presentation process: draws one full-window screen with GTK 3.

The main program starts this script once per screen as
``python3 -I -c <script text>``, writes one JSON request on standard input
and reads the operator's answer from standard output. The answer is printed
with a final newline only when it is not empty (closing the window, Escape
and the footer's back button answer nothing); every normal end exits with
status 0, and any failure (bad request, missing icon, no display) exits
with status 1 and a one-line diagnostic on standard error.

Kinds: "home", "form", "sources", "clipboard" (no window: the text is put
on the desktop clipboard), and every other kind shows the review of
archive-name changes. The style sheet is embedded so that the script stays
a single text carried inside the program.

The module can also be imported: build_screen(request) returns a Screen
that holds its window and widgets, so that tests can drive it in-process.
"""

import json
import os
import sys


def _use_site_folder():
    # Isolated mode ignores PYTHONPATH; the portable runtime names its
    # module folder through this variable instead.
    site = os.environ.get("VELLORAN_PYTHON_SITE", "")
    if site:
        sys.path.insert(0, site)


_use_site_folder()

try:
    import gi

    gi.require_version("GLib", "2.0")
    gi.require_version("Gdk", "3.0")
    gi.require_version("GdkPixbuf", "2.0")
    gi.require_version("Pango", "1.0")
    gi.require_version("Gtk", "3.0")
    from gi.repository import GLib

    # The program name must be known before GTK opens the display, so that
    # the window class is "velloran".
    GLib.set_prgname("velloran")
    GLib.set_application_name("VELLORAN")
    from gi.repository import Gdk, GdkPixbuf, Gtk, Pango
except (ImportError, ValueError) as _import_error:  # pragma: no cover
    sys.stderr.write("velloran screen: GTK 3 for Python is not available: %s\n" % _import_error)
    sys.exit(1)


CLIPBOARD_SECONDS = 120
PASSWORD_MAX_CHARS = 4096
TEXT_MAX_CHARS = 200

STYLE_SHEET = """
window, window.background, dialog {
  background-color: #101c27;
  color: #f8f9f6;
  font-family: "Liberation Sans";
  font-size: 15px;
}
label { color: #f8f9f6; }

headerbar {
  background-color: #162735;
  background-image: none;
  border-bottom: 1px solid #304554;
  box-shadow: none;
  color: #f8f9f6;
  min-height: 38px;
  padding: 0 8px;
}
headerbar .vl-brand { font-size: 13px; font-weight: bold; letter-spacing: 2px; }
headerbar button {
  min-height: 22px;
  min-width: 22px;
  padding: 2px;
}

.vl-footer {
  background-color: #162735;
  border-top: 1px solid #304554;
  padding: 4px 16px;
}
.vl-footer label { font-size: 13px; color: #a9bac3; }

button {
  background-color: #1b2d3b;
  background-image: none;
  border: 1px solid #385363;
  border-radius: 10px;
  box-shadow: none;
  color: #f8f9f6;
  text-shadow: none;
  -gtk-icon-shadow: none;
  padding: 8px 16px;
}
button label { color: inherit; }
button:hover { background-color: #233a4b; border-color: #4a6a7c; }
button:active, button:checked { background-color: #15252f; }
button:disabled { background-color: #16242f; border-color: #2a3d4a; color: #6c7f89; }
button.vl-primary {
  background-color: #b4ddcc;
  border-color: #b4ddcc;
  color: #101c27;
  font-weight: bold;
}
button.vl-primary:hover { background-color: #c6e8da; border-color: #c6e8da; }
button.vl-primary:disabled { background-color: #3c524d; border-color: #3c524d; color: #7f928d; }
button.vl-link {
  background-color: transparent;
  border-color: transparent;
  color: #b4ddcc;
  padding: 2px 4px;
}
button.vl-link label { color: #b4ddcc; font-size: 13px; }
button.vl-link:hover label { text-decoration-line: underline; }
button.vl-card { padding: 18px 20px; }
button.vl-wide { font-weight: bold; }
headerbar button.titlebutton {
  background-color: transparent;
  border-color: transparent;
  padding: 2px;
}

*:focus {
  outline-color: #b4ddcc;
  outline-style: solid;
  outline-width: 2px;
  outline-offset: 1px;
}

check {
  background-color: #1b2d3b;
  background-image: none;
  border: 1px solid #385363;
  border-radius: 4px;
  color: #101c27;
  -gtk-icon-shadow: none;
  box-shadow: none;
}
check:checked {
  background-color: #b4ddcc;
  border-color: #b4ddcc;
  color: #101c27;
}
check:disabled { background-color: #16242f; }

entry {
  background-color: #0c1721;
  background-image: none;
  border: 1px solid #385363;
  border-radius: 8px;
  box-shadow: none;
  color: #f8f9f6;
  caret-color: #b4ddcc;
  min-height: 34px;
  padding: 0 10px;
}
entry:disabled { background-color: #14212c; color: #6c7f89; border-color: #2a3d4a; }
selection, entry selection, textview text selection {
  background-color: #b4ddcc;
  color: #101c27;
}

combobox button { padding: 6px 12px; }
combobox arrow { color: #f8f9f6; }
menu, .menu, combobox window menu {
  background-color: #1b2d3b;
  color: #f8f9f6;
  border: 1px solid #385363;
}
menuitem:hover { background-color: #b4ddcc; color: #101c27; }

scrolledwindow.vl-panel {
  background-color: #0f1a24;
  border: 1px solid #304554;
  border-radius: 10px;
  padding: 6px;
}
textview, textview text, list, list row {
  background-color: #0f1a24;
  color: #f8f9f6;
}
list row { padding: 4px 10px; }

.vl-heading { font-size: 28px; font-weight: bold; }
.vl-home-title { font-size: 54px; font-weight: bold; letter-spacing: 8px; }
.vl-tagline { color: #b4ddcc; font-weight: bold; letter-spacing: 4px; }
.vl-muted { color: #a9bac3; }
.vl-caption { color: #a9bac3; font-size: 13px; font-weight: bold; letter-spacing: 1px; }
.vl-arrow { font-size: 22px; }

.vl-warning {
  background-color: #38252b;
  border: 1px solid #d9817c;
  border-radius: 10px;
  padding: 12px 16px;
}
.vl-notice {
  background-color: #233e49;
  border-radius: 10px;
  padding: 12px 16px;
}
"""


class ScreenError(Exception):
    """A failure that ends the presentation process with a diagnostic."""


# ---------------------------------------------------------------------------
# Request


def _string(obj, key, where):
    value = obj.get(key)
    if value is None:
        return ""
    if not isinstance(value, str):
        raise ScreenError("%s%s: expected a string" % (where, key))
    return value


def _list(obj, key, where):
    value = obj.get(key)
    if value is None:
        return None
    if not isinstance(value, list):
        raise ScreenError("%s%s: expected an array" % (where, key))
    return value


def _object(value, where):
    if not isinstance(value, dict):
        raise ScreenError("%s: expected an object" % where)
    return value


def parse_request(data):
    """Decodes and checks one screen request (bytes or str) into a dict."""
    if isinstance(data, bytes):
        try:
            data = data.decode("utf-8")
        except UnicodeDecodeError as err:
            raise ScreenError("request: invalid UTF-8: %s" % err) from None
    try:
        raw = json.loads(data)
    except json.JSONDecodeError as err:
        raise ScreenError("request: invalid JSON: %s" % err) from None
    _object(raw, "request")
    if not isinstance(raw.get("kind"), str):
        raise ScreenError("request: kind: expected a string")
    req = {"kind": raw["kind"]}
    for key in ("version", "company", "icon", "title", "text", "warning"):
        req[key] = _string(raw, key, "request: ")

    sources = _list(raw, "sources", "request: ")
    if sources is not None:
        for i, item in enumerate(sources):
            if not isinstance(item, str):
                raise ScreenError("request: sources[%d]: expected a string" % i)
    req["sources"] = sources

    changes = _list(raw, "changes", "request: ")
    if changes is not None:
        checked = []
        for i, item in enumerate(changes):
            where = "request: changes[%d]" % i
            _object(item, where)
            checked.append({k: _string(item, k, where + ".")
                            for k in ("source", "original", "archived", "reason")})
        changes = checked
    req["changes"] = changes

    fields = []
    for i, item in enumerate(_list(raw, "fields", "request: ") or []):
        where = "request: fields[%d]" % i
        _object(item, where)
        field = {k: _string(item, k, where + ".") for k in ("key", "label", "kind", "value")}
        required = item.get("required", False)
        if not isinstance(required, bool):
            raise ScreenError("%s.required: expected a boolean" % where)
        field["required"] = required
        options = []
        for j, opt in enumerate(_list(item, "options", where + ".") or []):
            owhere = "%s.options[%d]" % (where, j)
            _object(opt, owhere)
            options.append({k: _string(opt, k, owhere + ".") for k in ("value", "label")})
        field["options"] = options
        fields.append(field)
    req["fields"] = fields

    actions = []
    for i, item in enumerate(_list(raw, "actions", "request: ") or []):
        where = "request: actions[%d]" % i
        _object(item, where)
        action = {k: _string(item, k, where + ".") for k in ("label", "value")}
        primary = item.get("primary", False)
        if not isinstance(primary, bool):
            raise ScreenError("%s.primary: expected a boolean" % where)
        action["primary"] = primary
        actions.append(action)
    req["actions"] = actions
    return req


# ---------------------------------------------------------------------------
# Texts


def display_source(source):
    """Shows a path with control characters in a quoted, escaped form.

    A name holding a newline or another control character would otherwise
    look like two entries or hide characters; in the single-quoted form
    every such character becomes visible. Other names stay as they are.
    """
    if not any(ord(ch) < 32 for ch in source):
        return source
    named = {"\n": "\\n", "\t": "\\t", "\r": "\\r", "\a": "\\a", "\b": "\\b",
             "\f": "\\f", "\v": "\\v", "\\": "\\\\", "'": "\\'"}
    out = []
    for ch in source:
        if ch in named:
            out.append(named[ch])
        elif ord(ch) < 32 or ord(ch) == 127:
            out.append("\\x%02x" % ord(ch))
        else:
            out.append(ch)
    return "'" + "".join(out) + "'"


def rename_text(changes):
    """The numbered blocks of the review of name changes."""
    blocks = []
    for number, change in enumerate(changes, start=1):
        blocks.append("%d.  %s\n     →  %s\n     %s" % (
            number, display_source(change["source"]), change["archived"], change["reason"]))
    return "\n\n".join(blocks)


def back_label(request):
    if request["kind"] == "home":
        return "Viac informácií"
    if request["kind"] == "sources" or request["sources"] is not None:
        return "←  Späť na úvod"
    return "←  Späť"


def emblem_circles():
    """Radius and opacity of each ring behind the home screen's icon."""
    return [(radius, max(0.025, 0.12 - 0.0007 * (radius - 62)))
            for radius in range(62, 189, 18)]


# ---------------------------------------------------------------------------
# Drawing helpers


def _foreground(widget):
    ctx = widget.get_style_context()
    return ctx.get_color(ctx.get_state())


def _draw_box_plus(widget, cr):
    # A closed box seen from the front with a plus sign beside its lid.
    color = _foreground(widget)
    cr.set_source_rgba(color.red, color.green, color.blue, color.alpha)
    cr.set_line_width(2)
    cr.set_line_join(1)  # round
    cr.rectangle(6, 16, 26, 20)
    cr.move_to(4, 10)
    cr.line_to(34, 10)
    cr.line_to(34, 16)
    cr.line_to(4, 16)
    cr.close_path()
    cr.move_to(15, 22)
    cr.line_to(23, 22)
    cr.stroke()
    cr.move_to(40, 6)
    cr.line_to(40, 18)
    cr.move_to(34, 12)
    cr.line_to(46, 12)
    cr.stroke()
    return False


def _draw_folder_arrow(widget, cr):
    # An open folder with an arrow coming out of it.
    color = _foreground(widget)
    cr.set_source_rgba(color.red, color.green, color.blue, color.alpha)
    cr.set_line_width(2)
    cr.set_line_join(1)
    cr.move_to(4, 12)
    cr.line_to(15, 12)
    cr.line_to(19, 16)
    cr.line_to(36, 16)
    cr.line_to(36, 38)
    cr.line_to(4, 38)
    cr.close_path()
    cr.stroke()
    cr.move_to(20, 33)
    cr.line_to(20, 4)
    cr.move_to(13, 11)
    cr.line_to(20, 4)
    cr.line_to(27, 11)
    cr.stroke()
    return False


def _wrapped_label(text, css=None, xalign=0.0, justify=Gtk.Justification.LEFT):
    label = Gtk.Label(label=text)
    label.set_line_wrap(True)
    label.set_line_wrap_mode(Pango.WrapMode.WORD_CHAR)
    label.set_xalign(xalign)
    label.set_justify(justify)
    if css:
        label.get_style_context().add_class(css)
    return label


def _install_style():
    provider = Gtk.CssProvider()
    provider.load_from_data(STYLE_SHEET.encode("utf-8"))
    Gtk.StyleContext.add_provider_for_screen(
        Gdk.Screen.get_default(), provider, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)
    settings = Gtk.Settings.get_default()
    if settings is not None:
        settings.set_property("gtk-application-prefer-dark-theme", True)


def require_display():
    if Gdk.Display.get_default() is None:
        raise ScreenError("cannot open the graphical display (DISPLAY=%r, WAYLAND_DISPLAY=%r)" % (
            os.environ.get("DISPLAY", ""), os.environ.get("WAYLAND_DISPLAY", "")))


def _load_icon(path):
    if not path:
        raise ScreenError("request: icon: no icon file given")
    try:
        return GdkPixbuf.Pixbuf.new_from_file(path)
    except GLib.Error as err:
        raise ScreenError("icon %r: %s" % (path, err.message)) from None


# ---------------------------------------------------------------------------
# Screen


class Screen:
    """One window, its widgets and the answer it has collected."""

    def __init__(self, request, icon):
        self.request = request
        self.kind = request["kind"]
        self.icon = icon
        self.answer = ""
        self.finished = False
        self.buttons = {}        # button label -> Gtk.Button
        self.actions = {}        # form action value -> Gtk.Button
        self.action_specs = []   # (spec, button) of a form
        self.fields = {}         # field key -> control
        self.field_specs = []    # (spec, control, options) of a form
        self.password_entries = []
        self.show_password = None
        self.source_list = None
        self.text_view = None
        self.back_button = None
        self.emblem = None
        self.warning_box = None

        self.window = Gtk.Window()
        self.window.set_default_size(1000, 660)
        self.window.set_size_request(820, 610)
        self.window.set_position(Gtk.WindowPosition.CENTER)
        self.window.set_icon(icon)
        self.window.connect("delete-event", self._on_delete)
        self.window.connect("key-press-event", self._on_key)
        self.window.set_titlebar(self._header_bar())
        # Installing a title bar clears the window's title, so it comes after.
        self.window.set_title("VELLORAN " + request["version"])

        outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        self.window.add(outer)
        self.content = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=14)
        self.content.set_margin_start(48)
        self.content.set_margin_end(48)
        self.content.set_margin_top(28)
        self.content.set_margin_bottom(22)
        self.content.set_vexpand(True)
        outer.pack_start(self.content, True, True, 0)
        outer.pack_end(self._footer(), False, False, 0)

    # -- common parts -------------------------------------------------------

    def _header_bar(self):
        bar = Gtk.HeaderBar()
        bar.set_show_close_button(True)
        bar.set_decoration_layout(":minimize,maximize,close")
        bar.set_custom_title(Gtk.Label(label=""))
        brand = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=8)
        brand.pack_start(Gtk.Image.new_from_pixbuf(
            self.icon.scale_simple(20, 20, GdkPixbuf.InterpType.BILINEAR)), False, False, 0)
        name = Gtk.Label(label="VELLORAN")
        name.get_style_context().add_class("vl-brand")
        brand.pack_start(name, False, False, 0)
        bar.pack_start(brand)
        return bar

    def _footer(self):
        footer = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=12)
        footer.get_style_context().add_class("vl-footer")
        label = back_label(self.request)
        answer = "Viac informácií ↗" if self.kind == "home" else ""
        self.back_button = self.button(label, answer, css="vl-link")
        footer.pack_start(self.back_button, False, False, 0)
        footer.set_center_widget(Gtk.Label(label=self.request["company"]))
        footer.pack_end(Gtk.Label(label="Verzia " + self.request["version"]), False, False, 0)
        return footer

    def button(self, label, answer, css=None, child=None):
        """A button that ends the screen with the given answer (a text, or a
        function that computes it when the button is clicked)."""
        button = Gtk.Button()
        if child is None:
            button.set_label(label)
        else:
            button.add(child)
        button.set_can_default(False)
        button.get_accessible().set_name(label)
        if css:
            button.get_style_context().add_class(css)
        button.connect("clicked", lambda _b: self.finish(answer() if callable(answer) else answer))
        self.buttons[label] = button
        return button

    def finish(self, answer):
        if self.finished:
            return
        self.finished = True
        self.answer = answer
        if Gtk.main_level() > 0:
            Gtk.main_quit()

    def _on_delete(self, _window, _event):
        self.finish("")
        return True

    def _on_key(self, _window, event):
        if event.keyval == Gdk.KEY_Escape:
            self.finish("")
            return True
        return False

    def heading(self, text):
        self.content.pack_start(_wrapped_label(text, "vl-heading"), False, False, 0)

    def paragraph(self, text, css=None):
        self.content.pack_start(_wrapped_label(text, css), False, False, 0)

    def _panel(self, child, min_height, expand):
        scroller = Gtk.ScrolledWindow()
        scroller.set_policy(Gtk.PolicyType.AUTOMATIC, Gtk.PolicyType.AUTOMATIC)
        scroller.set_min_content_height(min_height)
        scroller.get_style_context().add_class("vl-panel")
        scroller.add(child)
        self.content.pack_start(scroller, expand, expand, 0)
        return scroller

    def text_panel(self, text, min_height=110):
        view = Gtk.TextView()
        view.set_editable(False)
        view.set_cursor_visible(False)
        view.set_wrap_mode(Gtk.WrapMode.WORD_CHAR)
        view.set_left_margin(10)
        view.set_right_margin(10)
        view.set_top_margin(8)
        view.set_bottom_margin(8)
        view.get_buffer().set_text(text)
        self.text_view = view
        self._panel(view, min_height, True)
        return view

    def list_panel(self, sources, empty_text, expand):
        box = Gtk.ListBox()
        box.set_selection_mode(Gtk.SelectionMode.NONE)
        for text in sources or [empty_text]:
            label = Gtk.Label(label=text)
            label.set_xalign(0.0)
            label.set_ellipsize(Pango.EllipsizeMode.MIDDLE)
            if not sources:
                label.set_line_wrap(True)
                label.get_style_context().add_class("vl-muted")
            box.add(label)
        self.source_list = box
        self._panel(box, 110, expand)
        return box

    def list_texts(self):
        """The texts shown in the list of sources, one per row."""
        return [row.get_child().get_text() for row in self.source_list.get_children()]

    def shown(self):
        """Shows the window with no keyboard focus and no default button."""
        self.window.show_all()
        self.window.set_focus(None)
        self.window.set_default(None)

    def run(self):
        self.shown()
        if not self.finished:
            Gtk.main()
        return self.answer

    # -- form ---------------------------------------------------------------

    def values(self):
        values = {}
        for spec, control, options in self.field_specs:
            kind = spec["kind"]
            if kind == "check":
                values[spec["key"]] = "true" if control.get_active() else "false"
            elif kind == "choice":
                index = control.get_active()
                values[spec["key"]] = options[index]["value"] if 0 <= index < len(options) else ""
            else:
                values[spec["key"]] = control.get_text()
        return values

    def form_response(self, action):
        return json.dumps({"action": action, "values": self.values()}, ensure_ascii=False)

    def evaluate_enabling(self):
        values = self.values()
        keys = [spec["key"] for spec, _c, _o in self.field_specs]
        consent = "ack" not in keys or values["ack"] == "true"
        for entry in self.password_entries:
            entry.set_editable(consent)
            entry.set_sensitive(consent)
        ready = all(values[spec["key"]] not in ("", "false")
                    for spec, _c, _o in self.field_specs if spec["required"])
        if "repeat" in keys and values.get("password", "") != values["repeat"]:
            ready = False
        have_sources = bool(self.request["sources"])
        for spec, button in self.action_specs:
            enabled = ready if spec["primary"] else True
            if spec["value"] in ("create", "remove") and not have_sources:
                enabled = False
            button.set_sensitive(enabled)


def _changed(screen):
    return lambda *_args: screen.evaluate_enabling()


def _build_home(screen):
    content = screen.content
    content.set_spacing(10)
    content.set_valign(Gtk.Align.CENTER)

    emblem = Gtk.DrawingArea()
    emblem.set_size_request(300, 158)
    emblem.set_halign(Gtk.Align.CENTER)
    small = screen.icon.scale_simple(84, 84, GdkPixbuf.InterpType.BILINEAR)

    def draw_emblem(widget, cr):
        cx = widget.get_allocated_width() / 2.0
        cy = widget.get_allocated_height() / 2.0
        cr.set_line_width(1)
        for radius, alpha in emblem_circles():
            cr.set_source_rgba(0.80, 0.89, 0.85, alpha)
            cr.arc(cx, cy, radius, 0, 2 * 3.141592653589793)
            cr.stroke()
        Gdk.cairo_set_source_pixbuf(cr, small, cx - 42, cy - 42)
        cr.paint()
        return False

    emblem.connect("draw", draw_emblem)
    screen.emblem = emblem
    content.pack_start(emblem, False, False, 0)

    title = Gtk.Label(label="VELLORAN")
    title.get_style_context().add_class("vl-home-title")
    content.pack_start(title, False, False, 0)
    tagline = Gtk.Label(label="UCHOVAJTE TO PODSTATNÉ")
    tagline.get_style_context().add_class("vl-tagline")
    content.pack_start(tagline, False, False, 0)
    content.pack_start(_wrapped_label(
        "Bezpečne uchovajte svoje súbory a kedykoľvek ich obnovte.", "vl-muted",
        xalign=0.5, justify=Gtk.Justification.CENTER), False, False, 0)

    cards = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=16, homogeneous=True)
    cards.set_margin_top(18)
    for label, drawing, primary in (("Vytvoriť archív", _draw_box_plus, True),
                                    ("Obnoviť archív", _draw_folder_arrow, False)):
        inner = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=16)
        art = Gtk.DrawingArea()
        art.set_size_request(48, 42)
        art.set_valign(Gtk.Align.CENTER)
        art.connect("draw", drawing)
        inner.pack_start(art, False, False, 0)
        text = _wrapped_label(label)
        text.set_hexpand(True)
        inner.pack_start(text, True, True, 0)
        arrow = Gtk.Label(label="→")
        arrow.get_style_context().add_class("vl-arrow")
        inner.pack_end(arrow, False, False, 0)
        card = screen.button(label, label, css="vl-card", child=inner)
        if primary:
            card.get_style_context().add_class("vl-primary")
        cards.pack_start(card, True, True, 0)
    content.pack_start(cards, False, False, 0)

    check = screen.button("Skontrolovať archív", "Skontrolovať archív", css="vl-wide")
    check.set_size_request(-1, 48)
    content.pack_start(check, False, False, 0)


def _build_form(screen):
    req = screen.request
    screen.window.set_default_size(1000, 760 if req["warning"] else 720)
    content = screen.content
    fields = req["fields"]

    if req["title"]:
        screen.heading(req["title"])
    if req["text"]:
        if not fields and not req["warning"]:
            screen.text_panel(req["text"])
        else:
            screen.paragraph(req["text"], "vl-muted")
    if req["sources"] is not None:
        screen.list_panel(req["sources"], "Pridajte súbory alebo priečinok.",
                          expand=bool(req["sources"]))
    if req["warning"]:
        box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
        box.get_style_context().add_class("vl-warning")
        box.pack_start(_wrapped_label(req["warning"]), False, False, 0)
        screen.warning_box = box
        content.pack_start(box, False, False, 0)

    changed = _changed(screen)
    for spec in fields:
        kind = spec["kind"]
        options = spec["options"]
        if kind == "check":
            control = Gtk.CheckButton()
            control.add(_wrapped_label(spec["label"]))
            control.set_active(spec["value"] == "true")
            control.connect("toggled", changed)
            content.pack_start(control, False, False, 0)
        else:
            row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=12)
            caption = _wrapped_label(spec["label"])
            caption.set_size_request(190, -1)
            caption.set_max_width_chars(1)
            row.pack_start(caption, False, False, 0)
            if kind == "choice":
                control = Gtk.ComboBoxText()
                for option in options:
                    control.append_text(option["label"])
                for index, option in enumerate(options):
                    if option["value"] == spec["value"]:
                        control.set_active(index)
                        break
                control.connect("changed", changed)
            else:
                control = Gtk.Entry()
                if kind == "password":
                    control.set_max_length(PASSWORD_MAX_CHARS)
                    control.set_visibility(False)
                    control.set_input_purpose(Gtk.InputPurpose.PASSWORD)
                    screen.password_entries.append(control)
                else:
                    control.set_max_length(TEXT_MAX_CHARS)
                control.set_text(spec["value"])
                control.connect("changed", changed)
            control.set_hexpand(True)
            row.pack_start(control, True, True, 0)
            content.pack_start(row, False, False, 0)
        control.get_accessible().set_name(spec["label"])
        screen.fields[spec["key"]] = control
        screen.field_specs.append((spec, control, options))

    if screen.password_entries:
        reveal = Gtk.CheckButton(label="Dočasne zobraziť heslo")

        def on_reveal(check):
            for entry in screen.password_entries:
                entry.set_visibility(check.get_active())

        reveal.connect("toggled", on_reveal)
        screen.show_password = reveal
        content.pack_start(reveal, False, False, 0)

    if not req["text"] and not req["sources"]:
        content.pack_start(Gtk.Box(), True, True, 0)

    if req["actions"]:
        row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=12, homogeneous=True)
        row.set_margin_top(8)
        for spec in req["actions"]:
            # The answer of a form button is computed when it is clicked.
            button = screen.button(spec["label"],
                                   lambda value=spec["value"]: screen.form_response(value))
            if spec["primary"]:
                button.get_style_context().add_class("vl-primary")
            screen.actions[spec["value"]] = button
            screen.action_specs.append((spec, button))
            row.pack_start(button, True, True, 0)
        content.pack_end(row, False, False, 0)
    screen.evaluate_enabling()


def _build_rename(screen):
    changes = screen.request["changes"] or []
    screen.heading("Kompatibilné názvy v archíve")
    screen.paragraph("Niektoré názvy treba upraviť, aby sa archív dal obnoviť v Linuxe aj vo Windows.",
                     "vl-muted")
    notice = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    notice.get_style_context().add_class("vl-notice")
    notice.pack_start(_wrapped_label(
        "Upravia sa iba názvy v archíve. Pôvodné súbory a priečinky zostanú nezmenené."), False, False, 0)
    screen.content.pack_start(notice, False, False, 0)
    screen.paragraph("NAVRHOVANÉ ZMENY  ·  %d" % len(changes), "vl-caption")
    screen.text_panel(rename_text(changes))
    row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=12)
    note = _wrapped_label("Po obnove sa použijú schválené názvy.", "vl-muted")
    row.pack_start(note, True, True, 0)
    approve = screen.button("Schváliť úpravy  →", "Schváliť úpravy", css="vl-primary")
    row.pack_end(approve, False, False, 0)
    screen.content.pack_start(row, False, False, 0)


def _build_sources(screen):
    sources = screen.request["sources"] or []
    screen.heading("Vytvoriť archív")
    screen.paragraph("Pridajte súbory a priečinky, ktoré chcete bezpečne uložiť.", "vl-muted")
    toolbar = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=10)
    toolbar.pack_start(screen.button("+  Pridať súbory", "Pridať súbory"), False, False, 0)
    toolbar.pack_start(screen.button("+  Pridať priečinok", "Pridať priečinok"), False, False, 0)
    remove = screen.button("Odobrať posledný výber", "Odobrať posledný výber")
    remove.set_sensitive(bool(sources))
    toolbar.pack_end(remove, False, False, 0)
    screen.content.pack_start(toolbar, False, False, 0)
    screen.paragraph("VYBRANÉ POLOŽKY  ·  %d" % len(sources), "vl-caption")
    screen.list_panel(sources, "Zatiaľ ste nič nevybrali.\nZačnite tlačidlom Pridať súbory alebo Pridať priečinok.",
                      expand=True)
    row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=12)
    row.pack_start(_wrapped_label("Pôvodné súbory zostanú nezmenené.", "vl-muted"), True, True, 0)
    create = screen.button("Vytvoriť archív  →", "Vytvoriť archív", css="vl-primary")
    create.set_sensitive(bool(sources))
    row.pack_end(create, False, False, 0)
    screen.content.pack_start(row, False, False, 0)


def build_screen(request):
    """Builds the window of a parsed request (see parse_request)."""
    require_display()
    icon = _load_icon(request["icon"])
    _install_style()
    screen = Screen(request, icon)
    kind = request["kind"]
    if kind == "home":
        _build_home(screen)
    elif kind == "form":
        _build_form(screen)
    elif kind == "sources":
        _build_sources(screen)
    else:
        _build_rename(screen)
    return screen


# ---------------------------------------------------------------------------
# Clipboard


def run_clipboard(request, out):
    """Puts the text on the clipboard and keeps it available for a while."""
    require_display()
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    text = request["text"]
    clipboard.set_text(text, -1)
    clipboard.store()
    out.write(b"copied\n")
    out.flush()

    loop = GLib.MainLoop()

    def on_text(_clipboard, received):
        if received is None:
            loop.quit()

    def on_owner_change(_clipboard, _event):
        _clipboard.request_text(on_text)

    clipboard.connect("owner-change", on_owner_change)
    GLib.timeout_add_seconds(CLIPBOARD_SECONDS, loop.quit)
    loop.run()
    return 0


# ---------------------------------------------------------------------------
# Entry


def main(stdin=None, stdout=None, stderr=None):
    stdin = stdin or sys.stdin.buffer
    stdout = stdout or sys.stdout.buffer
    stderr = stderr or sys.stderr.buffer
    try:
        request = parse_request(stdin.read())
        if request["kind"] == "clipboard":
            return run_clipboard(request, stdout)
        answer = build_screen(request).run()
    except ScreenError as err:
        stderr.write(("velloran screen: %s\n" % err).encode("utf-8", "backslashreplace"))
        stderr.flush()
        return 1
    except Exception as err:  # any other fault of the screen is a failure too
        stderr.write(("velloran screen: %s: %s\n" % (type(err).__name__, err)).encode(
            "utf-8", "backslashreplace"))
        stderr.flush()
        return 1
    if answer:
        stdout.write((answer + "\n").encode("utf-8"))
        stdout.flush()
    return 0


if __name__ == "__main__":
    sys.exit(main())
