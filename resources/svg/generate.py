#!/usr/bin/env python3
"""Writes the program's SVG drawings: the logo, the banner and the action icons.

Style: a white flat glyph on a rounded square whose colour tells the family of the
action (device, PIN and keys, cryptography, disks, general editing); a small round
badge in the lower right corner says what is done to the object (add, remove,
open, save, PIN). Glyphs are drawn on a 32 x 32 grid with strokes of 3 units or
more so that they stay legible at 16 pixels.

Run it after changing a drawing; the SVG files it writes are committed:
    python3 resources/svg/generate.py
"""

import os

HERE = os.path.dirname(os.path.abspath(__file__))

W = "#ffffff"
DEVICE = "#2d6cb5"
PIN = "#c97a12"
CRYPTO = "#2f8a4c"
DISK = "#6b4fae"
GENERAL = "#55616c"
RED = "#c8372d"
GRAY = "#8a9299"
BADGE_ADD = "#2f8a4c"
BADGE_REMOVE = "#c8372d"
BADGE_INFO = "#2d6cb5"
BADGE_PIN = "#c97a12"


def svg(body, size=32, width=None, height=None):
    width = width or size
    height = height or size
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
            f'viewBox="0 0 {width} {height}">\n{body}\n</svg>\n')


def tile(color):
    return f'<rect x="1" y="1" width="30" height="30" rx="6" fill="{color}"/>'


def stroke(d, width=3.0, color=W, cap="round", join="round", extra=""):
    return (f'<path d="{d}" fill="none" stroke="{color}" stroke-width="{width}" '
            f'stroke-linecap="{cap}" stroke-linejoin="{join}" {extra}/>')


def fill(d, color=W):
    return f'<path d="{d}" fill="{color}"/>'


def circle(cx, cy, r, color=W):
    return f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="{color}"/>'


def ring(cx, cy, r, width=3.0, color=W):
    return (f'<circle cx="{cx}" cy="{cy}" r="{r}" fill="none" stroke="{color}" '
            f'stroke-width="{width}"/>')


def group(content, transform):
    return f'<g transform="{transform}">{content}</g>'


# Badge glyphs, drawn around the badge centre (0, 0) within a radius of 4.
BADGE_GLYPHS = {
    "plus": stroke("M-4,0 H4 M0,-4 V4", 3.0, cap="butt"),
    "minus": stroke("M-4,0 H4", 3.0, cap="butt"),
    "up": fill("M0,-4.8 L4.6,0.4 H1.6 V4.4 H-1.6 V0.4 H-4.6 Z"),
    "down": fill("M0,4.8 L4.6,-0.4 H1.6 V-4.4 H-1.6 V-0.4 H-4.6 Z"),
    "star": stroke("M0,-4.4 V4.4 M-3.8,-2.2 L3.8,2.2 M-3.8,2.2 L3.8,-2.2", 2.4, cap="butt"),
    "pencil": fill("M-3.8,3.8 L-3.2,1.2 L1.6,-3.6 L3.6,-1.6 L-1.2,3.2 Z"),
}


def badge(kind, color):
    return group(circle(0, 0, 8.4, W) + circle(0, 0, 7.0, color) + BADGE_GLYPHS[kind],
                 "translate(23.5 23.5)")


def icon(bg, glyph, badge_kind=None, badge_color=None):
    body = tile(bg) + glyph
    if badge_kind:
        body += badge(badge_kind, badge_color)
    return svg(body)


# Glyphs ---------------------------------------------------------------------

def padlock(open_, fg, hole, dx=0.0, dy=0.0, scale=1.0):
    shackle = ("M11.5,15 V7.5 a4.5,4.5 0 0 1 9,0 V9.5" if open_
               else "M11.5,15 V10.5 a4.5,4.5 0 0 1 9,0 V15")
    content = (stroke(shackle, 3.2, fg)
               + f'<rect x="8" y="14" width="16" height="13" rx="2.5" fill="{fg}"/>'
               + circle(16, 19.5, 2.0, hole) + fill("M15,20 H17 L17.6,24 H14.4 Z", hole))
    return group(content, f"translate({dx} {dy}) scale({scale})")


def document(x=7, y=3, w=18, h=26):
    fold = 6
    d = f"M{x},{y} H{x + w - fold} L{x + w},{y + fold} V{y + h} H{x} Z"
    return fill(d) + fill(f"M{x + w - fold},{y} V{y + fold} H{x + w} Z", "#d8dde2")


def key(dx=0.0, dy=0.0, rotate=0.0, scale=1.0):
    content = (ring(10, 16, 4.6, 3.4)
               + stroke("M14.8,16 H27 M23,16 V21 M27,16 V20", 3.4, cap="square", join="miter"))
    return group(content, f"translate({dx} {dy}) rotate({rotate} 16 16) scale({scale})")


def cylinder(bg):
    return (fill("M6,8 V24 A10,4 0 0 0 26,24 V8 Z")
            + '<ellipse cx="16" cy="8" rx="10" ry="4" fill="#ffffff"/>'
            + stroke("M6,8 A10,4 0 0 0 26,8", 1.8, bg)
            + stroke("M6,14 A10,4 0 0 0 26,14", 1.8, bg)
            + stroke("M6,20 A10,4 0 0 0 26,20", 1.8, bg))


def drive(bg, y=11, h=12):
    return (f'<rect x="4" y="{y}" width="24" height="{h}" rx="3" fill="#ffffff"/>'
            + circle(22.5, y + h / 2, 1.8, bg)
            + stroke(f"M8,{y + h / 2} H16", 2.2, bg))


def usb_stick(bg):
    return ('<rect x="9" y="12" width="14" height="17" rx="3" fill="#ffffff"/>'
            + stroke("M11.5,12 V4.5 H20.5 V12", 2.4, join="miter")
            + '<rect x="13" y="7" width="2" height="2" fill="#ffffff"/>'
            + '<rect x="17" y="7" width="2" height="2" fill="#ffffff"/>'
            + circle(16, 20.5, 2.6, bg))


def chip(bg):
    pins = ""
    for p in (11.5, 16, 20.5):
        pins += stroke(f"M{p},4 V8 M{p},24 V28 M4,{p} H8 M24,{p} H28", 2.2, cap="butt")
    return ('<rect x="8" y="8" width="16" height="16" rx="2" fill="#ffffff"/>' + pins
            + stroke("M16,21 V12 M12,15.5 L16,11.5 L20,15.5", 2.6, bg))


def person():
    return circle(16, 10.5, 5.2) + fill("M5.5,28 C5.5,20.5 10,17.5 16,17.5 C22,17.5 26.5,20.5 26.5,28 Z")


def shield():
    return fill("M16,3.5 L26,7.5 V15 C26,21.5 21.5,26 16,28.5 C10.5,26 6,21.5 6,15 V7.5 Z")


def bell():
    return (fill("M16,4 C11,4 8.5,7.8 8.5,12.5 V18 L5.5,22.5 H26.5 L23.5,18 V12.5 C23.5,7.8 21,4 16,4 Z")
            + circle(16, 25.5, 3.0))


def magnifier(inner=""):
    return ring(13.5, 13.5, 8, 3.2) + stroke("M19.5,19.5 L27,27", 4.5) + inner


def arrow_left():
    return fill("M3.5,16 L14,5.5 V12 H28 V20 H14 V26.5 Z")


def chevron(right):
    return stroke("M12,6 L22,16 L12,26" if right else "M20,6 L10,16 L20,26", 4.2)


def curved_arrow(undo):
    content = (stroke("M8.5,13 H18.5 A6.5,6.5 0 0 1 18.5,26 H11", 3.6)
               + fill("M3.5,13 L11,6 V20 Z"))
    return content if undo else group(content, "translate(32 0) scale(-1 1)")


def power():
    return stroke("M10,9.5 A9,9 0 1 0 22,9.5", 3.4) + stroke("M16,4.5 V15.5", 3.4)


def cross():
    return stroke("M9,9 L23,23 M23,9 L9,23", 4.2)


def check():
    return stroke("M6.5,17 L13,23.5 L25.5,9", 4.2)


def pencil():
    return (fill("M6,26 L7.5,19.5 L20.5,6.5 L25.5,11.5 L12.5,24.5 Z")
            + stroke("M18,9 L23,14", 1.8, GENERAL))


def clipboard(bg):
    return ('<rect x="6.5" y="6" width="19" height="23" rx="2.5" fill="#ffffff"/>'
            + f'<rect x="11.5" y="3" width="9" height="6" rx="1.8" fill="{bg}" '
            + 'stroke="#ffffff" stroke-width="2"/>'
            + stroke("M11,15 H21 M11,19.5 H21 M11,24 H17", 2.2, bg))


def scissors():
    return (ring(10.5, 23, 3.8, 2.6) + ring(21.5, 23, 3.8, 2.6)
            + stroke("M12.5,19.5 L22,4 M19.5,19.5 L10,4", 3.0))


def copy_docs(bg):
    return (f'<rect x="11" y="3.5" width="15" height="18" rx="2" fill="none" '
            f'stroke="#ffffff" stroke-width="2.6"/>'
            + f'<rect x="5.5" y="10" width="15" height="18.5" rx="2" fill="#ffffff" '
            f'stroke="{bg}" stroke-width="2"/>'
            + stroke("M9,17 H17 M9,21.5 H17", 2.0, bg))


def select_all():
    return ('<rect x="4.5" y="4.5" width="23" height="23" rx="1.5" fill="none" '
            'stroke="#ffffff" stroke-width="2.4" stroke-dasharray="3.6 2.4"/>'
            + '<rect x="10" y="10" width="12" height="12" rx="1" fill="#ffffff"/>')


def list_lines():
    content = ""
    for y in (8.5, 16, 23.5):
        content += circle(7, y, 2.2) + stroke(f"M12,{y} H26", 3.0)
    return content


def house():
    return fill("M16,4 L2.5,16.5 H7 V28 H13.5 V20.5 H18.5 V28 H25 V16.5 H29.5 Z")


def bolt():
    return fill("M19,2.5 L7.5,18 H15 L12.5,29.5 L24.5,13 H17 Z")


def tag(bg):
    return (fill("M4,5.5 C4,4.7 4.7,4 5.5,4 H15 L28,17 L17,28 L4,15 Z")
            + circle(10, 10, 2.4, bg))


def reset_arrow():
    return (stroke("M25,16 A9,9 0 1 1 22.4,9.6", 3.4)
            + fill("M26.5,4 V13.5 H17 Z"))


def eject():
    return fill("M16,3 L26,13 H6 Z") + '<rect x="6" y="15.5" width="20" height="3.5" rx="1" fill="#ffffff"/>'


def down_arrow():
    return fill("M12.5,2.5 H19.5 V8.5 H25 L16,16.5 L7,8.5 H12.5 Z")


def event_log(bg):
    return document() + stroke("M11,11 H21 M11,16 H21 M11,21 H17", 2.2, bg)


def auth_card(bg):
    return ('<rect x="2.5" y="6" width="27" height="20" rx="3" fill="#ffffff"/>'
            + circle(10, 13, 3.2, bg)
            + fill("M4.8,23 C4.8,19 7,17.2 10,17.2 C13,17.2 15.2,19 15.2,23 Z", bg)
            + circle(19, 16, 1.9, bg) + circle(23.5, 16, 1.9, bg))


def readonly(bg):
    return (pencil()
            + stroke("M5,5 L27,27", 6.5, bg) + stroke("M5,5 L27,27", 3.0))


def db_glyph(bg):
    return group(cylinder(bg), "translate(-2.5 -1.5)")


# The icons ------------------------------------------------------------------

ICONS = {
    "add_icon": icon(BADGE_ADD, stroke("M6,16 H26 M16,6 V26", 4.6)),
    "remove_icon": icon(BADGE_REMOVE, stroke("M6,16 H26", 4.6)),
    "add_to_icon": icon(GENERAL, group(list_lines(), "translate(-2 -2)"), "plus", BADGE_ADD),
    "edit_icon": icon(GENERAL, pencil()),
    "copy_icon": icon(GENERAL, copy_docs(GENERAL)),
    "cut_icon": icon(GENERAL, scissors()),
    "paste_icon": icon(GENERAL, clipboard(GENERAL)),
    "select_all_icon": icon(GENERAL, select_all()),
    "undo_icon": icon(GENERAL, curved_arrow(True)),
    "redo_icon": icon(GENERAL, curved_arrow(False)),
    "find_icon": icon(GENERAL, magnifier()),
    "zoom_in_icon": icon(GENERAL, magnifier(stroke("M9.5,13.5 H17.5 M13.5,9.5 V17.5", 2.6))),
    "zoom_out_icon": icon(GENERAL, magnifier(stroke("M9.5,13.5 H17.5", 2.6))),
    "zoom_original_icon": icon(GENERAL, magnifier(
        '<rect x="10" y="10" width="7" height="7" rx="0.5" fill="#ffffff"/>')),
    "home_icon": icon(GENERAL, house()),
    "backward_icon": icon(GENERAL, arrow_left()),
    "forward_icon": icon(GENERAL, group(arrow_left(), "translate(32 0) scale(-1 1)")),
    "previous_icon": icon(GENERAL, chevron(False)),
    "next_icon": icon(GENERAL, chevron(True)),
    "reset_icon": icon(GENERAL, reset_arrow()),
    "ok_icon": icon(BADGE_ADD, check()),
    "cancel_icon": icon(RED, cross()),
    "close": icon(GENERAL, cross()),
    "quit": icon(RED, power()),

    "initialize_device": icon(DEVICE, group(usb_stick(DEVICE), "translate(-3 0)"), "star", BADGE_ADD),
    "update_firmware": icon(DEVICE, chip(DEVICE)),
    "reset_device_label": icon(DEVICE, tag(DEVICE), "pencil", BADGE_PIN),
    "readonly_mode_state": icon(DEVICE, readonly(DEVICE)),
    "event_log": icon(DEVICE, event_log(DEVICE)),
    "storage_management": icon(DISK, drive(DISK, 4, 11) + drive(DISK, 17, 11)),
    "mount_private_disk": icon(DISK, down_arrow() + drive(DISK, 18, 10)),
    "unmount_private_disk": icon(DISK, group(eject(), "translate(0 -1)") + drive(DISK, 20, 9)),

    "lock": icon(CRYPTO, padlock(False, W, CRYPTO)),
    "unlock": icon(CRYPTO, padlock(True, W, CRYPTO)),
    "encrypt_file": icon(CRYPTO, document() + padlock(False, CRYPTO, W, 4.5, 7.8, 0.72)),
    "decrypt_file": icon(CRYPTO, document() + padlock(True, CRYPTO, W, 4.5, 7.8, 0.72)),
    "quick_cryptographic_transformation": icon(CRYPTO, bolt()),

    "reset_user_pin": icon(PIN, group(person(), "translate(-3 -1)"), "star", BADGE_INFO),
    "reset_admin_pin": icon(PIN, group(shield(), "translate(-3 -1)"), "star", BADGE_INFO),
    "reset_alarm_code": icon(PIN, group(bell(), "translate(-3 -1)"), "star", BADGE_INFO),
    "add_synchro_key": icon(PIN, key(-1, -5), "plus", BADGE_ADD),
    "delete_synchro_key": icon(PIN, key(-1, -5), "minus", BADGE_REMOVE),
    "corporate_key_management": icon(PIN, key(0, -5.5) + key(0, 6)),
    "corporate_key_db_new": icon(PIN, db_glyph(PIN), "plus", BADGE_ADD),
    "corporate_key_db_open": icon(PIN, db_glyph(PIN), "up", BADGE_INFO),
    "corporate_key_db_save": icon(PIN, db_glyph(PIN), "down", BADGE_INFO),
    "authentication_data_storage_management": icon(PIN, auth_card(PIN)),

    "quorlin_tray_icon_gray": icon(GRAY, usb_stick(GRAY)),
    "quorlin_tray_icon_red": icon(RED, usb_stick(RED)),
}


def logo_mark(size, color):
    """The Quorlin mark: a ring with a key-bit tail (a "Q") around a keyhole."""
    s = size / 256.0
    body = (f'<rect x="{8 * s}" y="{8 * s}" width="{240 * s}" height="{240 * s}" '
            f'rx="{52 * s}" fill="{color}"/>'
            + f'<circle cx="{120 * s}" cy="{120 * s}" r="{68 * s}" fill="none" '
            f'stroke="#ffffff" stroke-width="{30 * s}"/>'
            + f'<path d="M{160 * s},{160 * s} L{214 * s},{214 * s}" stroke="#ffffff" '
            f'stroke-width="{32 * s}" stroke-linecap="round"/>'
            + f'<path d="M{190 * s},{190 * s} L{176 * s},{204 * s} M{204 * s},{204 * s} '
            f'L{190 * s},{218 * s}" stroke="#ffffff" stroke-width="{14 * s}" '
            f'stroke-linecap="round"/>'
            + f'<circle cx="{120 * s}" cy="{106 * s}" r="{18 * s}" fill="#ffffff"/>'
            + f'<path d="M{110 * s},{112 * s} H{130 * s} L{138 * s},{150 * s} '
            f'H{102 * s} Z" fill="#ffffff"/>')
    return body


def logo():
    return svg(logo_mark(256, DEVICE), 256)


# The on-screen keyboard's Shift symbols, drawn in black: the keys paint them in the
# colour of their text. Hollow while letters are lower case, filled while upper case.
SHIFT_ARROW = "M16,3.5 L28.5,16.5 H21 V28.5 H11 V16.5 H3.5 Z"
KEY_SYMBOLS = {
    "shift": stroke(SHIFT_ARROW, 2.6, "#000000"),
    "shift_capital": fill(SHIFT_ARROW, "#000000"),
}


def banner():
    # Shown right-aligned below the status boxes of the main window, whose width is
    # about 400 pixels: kept small and quiet like a watermark. A light backing keeps
    # the grey subtitle and the blue name legible on dark themes.
    width, height = 240, 56
    backing = (f'<rect x="0.5" y="0.5" width="{width - 1}" height="{height - 1}" rx="8" '
               'fill="#ffffff" fill-opacity="0.92" stroke="#d5d9dd"/>')
    mark = backing + group(logo_mark(48, DEVICE), "translate(4 4)")
    text = ('<text x="62" y="32" font-family="DejaVu Sans, Liberation Sans, sans-serif" '
            f'font-size="26" font-weight="bold" fill="{DEVICE}">Quorlin</text>'
            '<text x="63" y="48" font-family="DejaVu Sans, Liberation Sans, sans-serif" '
            f'font-size="12.5" fill="{GENERAL}" letter-spacing="0.6">secure storage manager</text>')
    return svg(mark + text, width=width, height=height)


def write(path, content):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(content)


def main():
    for name, content in ICONS.items():
        write(os.path.join(HERE, "icons", name + ".svg"), content)
    write(os.path.join(HERE, "logo.svg"), logo())
    write(os.path.join(HERE, "banner", "nimbrelbanner.svg"), banner())
    for name, content in KEY_SYMBOLS.items():
        write(os.path.join(HERE, "keys", name + ".svg"), svg(content))


if __name__ == "__main__":
    main()
