"""Tests of the presentation script under a real X display and real GTK.

Screens are built in-process through build_screen() and driven by calling
their widgets; the script is also run as the program runs it
(``python3 -I -c <text>``) and operated with xdotool. The home screen and
the password form are saved as PNG screenshots into VELLORAN_SCREENSHOT_DIR
so that their look can be checked by eye.

When no DISPLAY is set, the tests start their own Xvfb server.
"""

import atexit
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT_PATH = os.path.join(HERE, "velloran_screens.py")


def _ensure_display():
    if os.environ.get("DISPLAY"):
        return
    xvfb = shutil.which("Xvfb")
    if xvfb is None:
        raise RuntimeError("no DISPLAY and no Xvfb: the screen tests need an X display")
    read_end, write_end = os.pipe()
    proc = subprocess.Popen([xvfb, "-displayfd", str(write_end), "-screen", "0", "1280x1024x24",
                             "-nolisten", "tcp"], pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    atexit.register(proc.terminate)
    os.environ["DISPLAY"] = ":" + number.decode().strip()


_ensure_display()
sys.path.insert(0, HERE)
import velloran_screens as vs  # noqa: E402
from gi.repository import Gdk, GdkPixbuf, GLib, Gtk  # noqa: E402

TMP = tempfile.mkdtemp(prefix="velloran-screens-test-")
atexit.register(shutil.rmtree, TMP, True)
ICON = os.path.join(TMP, "icon.png")


def _write_icon():
    # A small two-colour square stands in for the program's icon.
    pixbuf = GdkPixbuf.Pixbuf.new(GdkPixbuf.Colorspace.RGB, True, 8, 64, 64)
    pixbuf.fill(0xB4DDCCFF)
    pixbuf.new_subpixbuf(16, 16, 32, 32).fill(0x162735FF)
    pixbuf.savev(ICON, "png", [], [])


_write_icon()


def screenshot_dir():
    path = os.environ.get("VELLORAN_SCREENSHOT_DIR")
    if not path:
        binary = os.environ.get("VELLORAN_BINARY_DIR")
        path = os.path.join(binary, "screenshots") if binary else os.path.join(
            tempfile.gettempdir(), "velloran-screenshots")
    os.makedirs(path, exist_ok=True)
    return path


def request(kind, **members):
    req = {"kind": kind, "version": "0.9.0", "company": "KAVERO, s.r.o.", "icon": ICON,
           "sources": None, "changes": None}
    req.update(members)
    return req


def field(key, kind, value="", required=False, label=None, options=None):
    f = {"key": key, "label": label or key.capitalize(), "kind": kind, "value": value,
         "required": required}
    if options:
        f["options"] = options
    return f


def action(value, primary=False, label=None):
    return {"label": label or value.capitalize(), "value": value, "primary": primary}


PASSWORD_FORM = request(
    "form", title="Heslo archívu",
    text="Archív sa zašifruje heslom. Bez hesla sa súbory nedajú obnoviť.",
    warning="Heslo si bezpečne uložte. Ak ho zabudnete, archív nebude možné obnoviť.",
    fields=[field("ack", "check", "false", True, "Rozumiem, že bez hesla sa archív nedá obnoviť."),
            field("password", "password", "", True, "Heslo"),
            field("repeat", "password", "", True, "Zopakujte heslo")],
    actions=[action("back", label="Späť"), action("next", True, "Pokračovať")])


def pump(ms=50):
    """Runs the main loop for a while so that windows map and draw."""
    loop = GLib.MainLoop()
    GLib.timeout_add(ms, loop.quit)
    loop.run()


class ScreenCase(unittest.TestCase):
    def build(self, req, show=True):
        screen = vs.build_screen(vs.parse_request(json.dumps(req)))
        self.addCleanup(screen.window.destroy)
        if show:
            screen.shown()
            pump()
        return screen

    def click(self, screen, label):
        button = screen.buttons[label]
        self.assertTrue(button.get_sensitive(), label)
        button.clicked()
        return screen.answer


class CommonTest(ScreenCase):
    def test_every_kind_renders_without_focus_or_default(self):
        changes = [{"source": "/d/a:b", "original": "a:b", "archived": "a_b", "reason": "Dvojbodka"}]
        cases = [request("home"), PASSWORD_FORM, request("form", text="Dlhý text"),
                 request("sources", sources=["/a"]), request("rename", changes=changes),
                 request("iné", changes=changes)]
        for req in cases:
            with self.subTest(kind=req["kind"]):
                screen = self.build(req)
                self.assertEqual(screen.window.get_title(), "VELLORAN 0.9.0")
                self.assertTrue(screen.window.get_window().is_viewable())
                self.assertIsNone(screen.window.get_focus())
                for label, button in screen.buttons.items():
                    self.assertFalse(button.has_default(), label)
                    self.assertEqual(button.get_accessible().get_name(), label)
                self.assertEqual(screen.answer, "")

    def test_footer_back_button(self):
        cases = [  # request, label, answer
            (request("home"), "Viac informácií", "Viac informácií ↗"),
            (request("form", sources=[]), "←  Späť na úvod", ""),
            (request("form", sources=["/a"]), "←  Späť na úvod", ""),
            (request("form"), "←  Späť", ""),
            (request("sources"), "←  Späť na úvod", ""),
            (request("rename", changes=[]), "←  Späť", ""),
        ]
        for req, label, answer in cases:
            with self.subTest(kind=req["kind"], sources=req["sources"]):
                screen = self.build(req, show=False)
                self.assertEqual(screen.back_button.get_label(), label)
                self.assertIs(screen.buttons[label], screen.back_button)
                screen.back_button.clicked()
                self.assertTrue(screen.finished)
                self.assertEqual(screen.answer, answer)

    def test_escape_and_closing_answer_nothing(self):
        for how in ("escape", "close"):
            with self.subTest(how=how):
                screen = self.build(request("home"))
                if how == "escape":
                    event = Gdk.Event.new(Gdk.EventType.KEY_PRESS)
                    event.key.keyval = Gdk.KEY_Escape
                    event.key.window = screen.window.get_window()
                    screen.window.emit("key-press-event", event)
                else:
                    screen.window.emit("delete-event", Gdk.Event.new(Gdk.EventType.DELETE))
                self.assertTrue(screen.finished)
                self.assertEqual(screen.answer, "")

    def test_bad_requests_are_refused(self):
        cases = [b"", b"not json", b"[]", b'{"kind": 5}', b"\xff\xfe",
                 json.dumps(request("form", fields={"key": "x"})).encode(),
                 json.dumps(request("form", fields=[{"key": "x", "required": "yes"}])).encode(),
                 json.dumps(request("form", actions=[{"label": "A", "value": 1}])).encode(),
                 json.dumps(request("form", sources=["/a", 7])).encode(),
                 json.dumps(request("rename", changes=["x"])).encode()]
        for data in cases:
            with self.subTest(data=data[:60]):
                with self.assertRaises(vs.ScreenError):
                    vs.parse_request(data)

    def test_missing_icon_fails(self):
        for icon in ("", os.path.join(TMP, "missing.png")):
            with self.subTest(icon=icon):
                with self.assertRaises(vs.ScreenError):
                    vs.build_screen(vs.parse_request(json.dumps(request("home", icon=icon))))


class HomeTest(ScreenCase):
    def test_buttons_answer_their_choice(self):
        for label in ("Vytvoriť archív", "Obnoviť archív", "Skontrolovať archív"):
            with self.subTest(label=label):
                screen = self.build(request("home"), show=False)
                self.assertEqual(self.click(screen, label), label)

    def test_emblem_rings(self):
        rings = vs.emblem_circles()
        self.assertEqual([r for r, _ in rings], [62, 80, 98, 116, 134, 152, 170, 188])
        self.assertAlmostEqual(rings[0][1], 0.12)
        self.assertAlmostEqual(rings[-1][1], 0.12 - 0.0007 * 126)
        self.assertTrue(all(a >= 0.025 for _, a in rings))

    def test_screenshot(self):
        screen = self.build(request("home"))
        screen.window.set_default_size(1000, 660)
        pump(400)
        save_screenshot(screen, "home.png")


class FormTest(ScreenCase):
    def test_password_form_enabling(self):
        screen = self.build(PASSWORD_FORM)
        ack, password, repeat = (screen.fields[k] for k in ("ack", "password", "repeat"))
        primary, back = screen.actions["next"], screen.actions["back"]

        def state():
            return (primary.get_sensitive(), password.get_editable(), repeat.get_editable())

        self.assertEqual(state(), (False, False, False))
        self.assertTrue(back.get_sensitive())
        ack.set_active(True)
        self.assertEqual(state(), (False, True, True))
        password.set_text("tajné heslo")
        self.assertFalse(primary.get_sensitive())
        repeat.set_text("tajné hesl")
        self.assertFalse(primary.get_sensitive())
        repeat.set_text("tajné heslo")
        self.assertEqual(state(), (True, True, True))
        ack.set_active(False)
        self.assertEqual(state(), (False, False, False))
        self.assertTrue(back.get_sensitive())

    def test_password_entries_refuse_typing_before_consent(self):
        screen = self.build(PASSWORD_FORM)
        password = screen.fields["password"]
        password.grab_focus()
        for ch in "ab":
            event = Gdk.Event.new(Gdk.EventType.KEY_PRESS)
            event.key.keyval = Gdk.unicode_to_keyval(ord(ch))
            event.key.string = ch
            event.key.window = screen.window.get_window()
            event.set_device(Gdk.Display.get_default().get_default_seat().get_keyboard())
            password.event(event)
        self.assertEqual(password.get_text(), "")

    def test_show_password_reveals_all_password_entries(self):
        screen = self.build(PASSWORD_FORM)
        entries = [screen.fields["password"], screen.fields["repeat"]]
        self.assertEqual(screen.show_password.get_label(), "Dočasne zobraziť heslo")
        self.assertEqual([e.get_visibility() for e in entries], [False, False])
        screen.show_password.set_active(True)
        self.assertEqual([e.get_visibility() for e in entries], [True, True])
        screen.show_password.set_active(False)
        self.assertEqual([e.get_visibility() for e in entries], [False, False])
        plain = self.build(request("form", fields=[field("name", "text")]), show=False)
        self.assertIsNone(plain.show_password)

    def test_create_and_remove_need_sources(self):
        actions = [action("create"), action("remove"), action("other"), action("next", True)]
        cases = [  # sources, expected sensitivity of create, remove, other, next
            (None, [False, False, True, True]),
            ([], [False, False, True, True]),
            (["/home/a"], [True, True, True, True]),
        ]
        for sources, expected in cases:
            with self.subTest(sources=sources):
                screen = self.build(request("form", sources=sources, actions=actions), show=False)
                got = [screen.actions[a["value"]].get_sensitive() for a in actions]
                self.assertEqual(got, expected)

    def test_required_fields(self):
        options = [{"value": "", "label": "Vyberte"}, {"value": "dvd", "label": "DVD"}]
        cases = [  # fields, ready at start, change that makes it ready
            ([field("m", "choice", "", True, options=options)], False,
             lambda f: f["m"].set_active(1)),
            ([field("m", "choice", "bd", True, options=options)], False,
             lambda f: f["m"].set_active(1)),
            ([field("c", "check", "false", True)], False, lambda f: f["c"].set_active(True)),
            ([field("t", "text", "", True)], False, lambda f: f["t"].set_text("x")),
            ([field("t", "whatever", "x", True)], True, None),
            ([field("t", "text", "", False)], True, None),
        ]
        for fields, ready, change in cases:
            with self.subTest(field=fields[0]):
                screen = self.build(request("form", fields=fields, actions=[action("ok", True)]),
                                    show=False)
                self.assertEqual(screen.actions["ok"].get_sensitive(), ready)
                if change:
                    change(screen.fields)
                    self.assertTrue(screen.actions["ok"].get_sensitive())

    def test_entry_length_limits(self):
        long_value = "é" * 5000
        screen = self.build(request("form", fields=[
            field("password", "password", long_value), field("name", "text", long_value),
            field("other", "unknown", long_value)]), show=False)
        self.assertEqual(len(screen.fields["password"].get_text()), 4096)
        self.assertEqual(len(screen.fields["name"].get_text()), 200)
        self.assertEqual(len(screen.fields["other"].get_text()), 200)
        screen.fields["name"].set_text("x" * 300)
        self.assertEqual(screen.fields["name"].get_text(), "x" * 200)

    def test_click_answers_form_response(self):
        options = [{"value": "dvd", "label": "DVD"}, {"value": "bd25", "label": "Blu-ray"}]
        screen = self.build(request("form", fields=[
            field("ack", "check", "true"),
            field("medium", "choice", "bd25", options=options),
            field("missing", "choice", "nothing", options=options),
            field("password", "password", "heslo \"ň\""),
            field("note", "text", "žltý kôň")],
            actions=[action("back"), action("next", True)]), show=False)
        screen.fields["note"].set_text("čerstvá poznámka")
        answer = self.click(screen, "Next")
        self.assertNotIn("\n", answer)
        self.assertIn("čerstvá", answer)  # written as UTF-8, not escaped
        self.assertEqual(json.loads(answer), {
            "action": "next",
            "values": {"ack": "true", "medium": "bd25", "missing": "",
                       "password": "heslo \"ň\"", "note": "čerstvá poznámka"}})
        self.assertEqual(list(json.loads(answer)), ["action", "values"])

    def test_text_view_or_paragraph(self):
        cases = [  # request, text shown in a text view
            (request("form", text="Súhrn"), True),
            (request("form", text="Súhrn", warning="Pozor"), False),
            (request("form", text="Súhrn", fields=[field("n", "text")]), False),
        ]
        for req, in_view in cases:
            with self.subTest(req=req):
                screen = self.build(req, show=False)
                self.assertEqual(screen.text_view is not None, in_view)
                if in_view:
                    buf = screen.text_view.get_buffer()
                    self.assertEqual(buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True), "Súhrn")
                    self.assertFalse(screen.text_view.get_editable())

    def test_source_list(self):
        cases = [  # sources, rows shown
            (None, None),
            ([], ["Pridajte súbory alebo priečinok."]),
            (["/home/a", "/home/b c"], ["/home/a", "/home/b c"]),
        ]
        for sources, rows in cases:
            with self.subTest(sources=sources):
                screen = self.build(request("form", sources=sources), show=False)
                if rows is None:
                    self.assertIsNone(screen.source_list)
                else:
                    self.assertEqual(screen.list_texts(), rows)

    def test_screenshot(self):
        screen = self.build(PASSWORD_FORM)
        screen.fields["ack"].set_active(True)
        screen.fields["password"].set_text("tajné")
        pump(400)
        save_screenshot(screen, "password-form.png")


class RenameTest(ScreenCase):
    def test_display_of_sources(self):
        cases = [
            ("/home/ján/a:b.txt", "/home/ján/a:b.txt"),
            ("/home/a\nb", "'/home/a\\nb'"),
            ("/x/t\tq'\\\r", "'/x/t\\tq\\'\\\\\\r'"),
            ("/x/\x01\x1f\x7f", "'/x/\\x01\\x1f\\x7f'"),
            ("/x/back\\slash", "/x/back\\slash"),
        ]
        for source, shown in cases:
            with self.subTest(source=source):
                self.assertEqual(vs.display_source(source), shown)

    def test_review_text_and_answers(self):
        changes = [
            {"source": "/data/zlý\nnázov", "original": "zlý\nnázov", "archived": "zlý_názov",
             "reason": "Názov obsahuje riadiaci znak."},
            {"source": "/data/CON", "original": "CON", "archived": "CON_", "reason": "Rezervovaný názov."},
        ]
        screen = self.build(request("rename", changes=changes))
        buf = screen.text_view.get_buffer()
        self.assertEqual(buf.get_text(buf.get_start_iter(), buf.get_end_iter(), True),
                         "1.  '/data/zlý\\nnázov'\n"
                         "     →  zlý_názov\n"
                         "     Názov obsahuje riadiaci znak.\n"
                         "\n"
                         "2.  /data/CON\n"
                         "     →  CON_\n"
                         "     Rezervovaný názov.")
        self.assertIn("NAVRHOVANÉ ZMENY  ·  2", all_label_texts(screen.window))
        self.assertIsNone(screen.window.get_focus())
        self.assertEqual(self.click(screen, "Schváliť úpravy  →"), "Schváliť úpravy")


class SourcesTest(ScreenCase):
    def test_empty_and_filled(self):
        empty = self.build(request("sources", sources=[]), show=False)
        self.assertEqual(empty.list_texts(),
                         ["Zatiaľ ste nič nevybrali.\nZačnite tlačidlom Pridať súbory alebo Pridať priečinok."])
        self.assertFalse(empty.buttons["Odobrať posledný výber"].get_sensitive())
        self.assertFalse(empty.buttons["Vytvoriť archív  →"].get_sensitive())
        self.assertIn("VYBRANÉ POLOŽKY  ·  0", all_label_texts(empty.window))

        for label, answer in (("+  Pridať súbory", "Pridať súbory"),
                              ("+  Pridať priečinok", "Pridať priečinok"),
                              ("Odobrať posledný výber", "Odobrať posledný výber"),
                              ("Vytvoriť archív  →", "Vytvoriť archív")):
            with self.subTest(label=label):
                screen = self.build(request("sources", sources=["/a", "/b"]), show=False)
                self.assertEqual(screen.list_texts(), ["/a", "/b"])
                self.assertEqual(self.click(screen, label), answer)


def all_label_texts(widget):
    texts = []
    if isinstance(widget, Gtk.Label):
        texts.append(widget.get_text())
    if isinstance(widget, Gtk.Container):
        for child in widget.get_children():
            texts.extend(all_label_texts(child))
    return texts


def save_screenshot(screen, name):
    gdk_window = screen.window.get_window()
    pixbuf = Gdk.pixbuf_get_from_window(gdk_window, 0, 0, gdk_window.get_width(),
                                        gdk_window.get_height())
    if pixbuf is None:
        raise AssertionError("the window could not be captured")
    path = os.path.join(screenshot_dir(), name)
    pixbuf.savev(path, "png", [], [])
    # The background must be the dark palette, not an unstyled theme.
    pixels = pixbuf.get_pixels()
    stride, channels = pixbuf.get_rowstride(), pixbuf.get_n_channels()
    y, x = pixbuf.get_height() // 2, 20
    r, g, b = pixels[y * stride + x * channels: y * stride + x * channels + 3]
    if (r, g, b) != (0x10, 0x1C, 0x27):
        raise AssertionError("unexpected background #%02x%02x%02x in %s" % (r, g, b, path))
    return path


# ---------------------------------------------------------------------------
# The script as a process


def run_script(req, stdin=None, env=None):
    """Starts the script as the program does; returns the process."""
    with open(SCRIPT_PATH, encoding="utf-8") as f:
        text = f.read()
    proc = subprocess.Popen([sys.executable, "-I", "-c", text], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            env=env if env is not None else dict(os.environ))
    proc.stdin.write(stdin if stdin is not None else json.dumps(req).encode("utf-8"))
    proc.stdin.close()
    return proc


def finish(proc, timeout=30):
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise
    with proc.stdout, proc.stderr:
        out, err = proc.stdout.read(), proc.stderr.read()
    return proc.returncode, out.decode("utf-8"), err.decode("utf-8")


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True,
                          timeout=30).stdout


_serial = [0]


def unique_request(req):
    # Windows are found by their title; a unique version keeps them apart.
    _serial[0] += 1
    return dict(req, version="test-%d-%d" % (os.getpid(), _serial[0]))


def wait_window(req):
    return xdotool("search", "--sync", "--onlyvisible", "--name",
                   "^VELLORAN %s$" % req["version"]).split()[0]


class ProcessTest(ScreenCase):
    def click_in_process(self, req, label):
        # The same request built here gives the button's place in the window.
        probe = self.build(req)
        pump(200)
        button = probe.buttons[label]
        alloc = button.get_allocation()
        x, y = button.translate_coordinates(probe.window, alloc.width // 2, alloc.height // 2)
        probe.window.destroy()
        pump()

        proc = run_script(req)
        window = wait_window(req)
        time.sleep(0.3)
        xdotool("mousemove", "--window", window, str(x), str(y))
        time.sleep(0.1)
        xdotool("click", "1")
        return finish(proc)

    def test_click_prints_answer(self):
        req = unique_request(request("home"))
        code, out, err = self.click_in_process(req, "Obnoviť archív")
        self.assertEqual((code, out), (0, "Obnoviť archív\n"), err)

    def test_click_prints_form_response(self):
        req = unique_request(request("form", title="Poznámka", fields=[
            field("note", "text", "kôň")], actions=[action("ok", True, "Hotovo")]))
        code, out, err = self.click_in_process(req, "Hotovo")
        self.assertEqual(code, 0, err)
        self.assertTrue(out.endswith("}\n"))
        self.assertEqual(out.count("\n"), 1)
        self.assertIn("kôň", out)
        self.assertEqual(json.loads(out), {"action": "ok", "values": {"note": "kôň"}})

    def test_enter_approves_nothing_and_escape_prints_nothing(self):
        changes = [{"source": "/d/a?", "original": "a?", "archived": "a_", "reason": "Otáznik"}]
        for req in (unique_request(PASSWORD_FORM), unique_request(request("rename", changes=changes))):
            with self.subTest(kind=req["kind"]):
                proc = run_script(req)
                window = wait_window(req)
                time.sleep(0.3)
                xdotool("windowfocus", "--sync", window)
                xdotool("key", "Return")
                time.sleep(0.3)
                self.assertIsNone(proc.poll(), "Enter ended the screen")
                xdotool("key", "Escape")
                code, out, err = finish(proc)
                self.assertEqual((code, out), (0, ""), err)

    def test_failures_exit_nonzero_with_diagnostic(self):
        no_display = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # The module folder named by VELLORAN_PYTHON_SITE comes before the
        # system's: a broken "gi" placed there must be the one imported.
        site = os.path.join(TMP, "site")
        os.makedirs(os.path.join(site, "gi"), exist_ok=True)
        with open(os.path.join(site, "gi", "__init__.py"), "w") as f:
            f.write("raise ImportError('gi from the site folder')\n")
        home = json.dumps(request("home")).encode()
        cases = [  # name, request bytes, environment, part of the diagnostic
            ("bad json", b"{", None, "invalid JSON"),
            ("bad kind", json.dumps({"kind": None}).encode(), None, "kind"),
            ("missing icon", json.dumps(request("home", icon=os.path.join(TMP, "none.png"))).encode(),
             None, "none.png"),
            ("no display", home, no_display, "display"),
            ("site folder", home, dict(os.environ, VELLORAN_PYTHON_SITE=site), "gi from the site folder"),
        ]
        for name, data, env, diagnostic in cases:
            with self.subTest(name):
                code, out, err = finish(run_script(None, stdin=data, env=env))
                self.assertNotEqual(code, 0)
                self.assertEqual(out, "")
                self.assertIn("velloran screen:", err)
                self.assertIn(diagnostic, err)

    def test_script_fits_in_one_argument(self):
        # Linux refuses a single argument longer than 32 pages (MAX_ARG_STRLEN).
        with open(SCRIPT_PATH, "rb") as f:
            self.assertLess(len(f.read()), 32 * 4096)

    def test_clipboard(self):
        text = "Súhrn archívu\n/home/ján"
        proc = run_script(request("clipboard", text=text))
        self.assertEqual(proc.stdout.readline(), b"copied\n")
        self.assertIsNone(proc.poll())
        clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
        self.assertEqual(clipboard.wait_for_text(), text)
        # Another owner that offers no text ends the process.
        clipboard.set_image(GdkPixbuf.Pixbuf.new_from_file(ICON))
        deadline = time.monotonic() + 20
        while proc.poll() is None and time.monotonic() < deadline:
            pump(50)
        code, out, err = finish(proc, timeout=1)
        self.assertEqual((code, out), (0, ""), err)


if __name__ == "__main__":
    unittest.main()
