#!/usr/bin/env python3
"""Draws the resource gallery's images as SVG files named by their gallery number.

The files in res/art/ are the sources the build packs into "ResGallery.rcc"; run this script again
after changing a drawing here (python3 res/draw_art.py) and commit the result.
"""
import math
import os

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "art")

TEAL = "#16c7bb"
TEAL_DARK = "#0e8f86"
INK = "#161c1c"
SLATE = "#2b3a40"


def svg(w, h, body):
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{w}" height="{h}" '
            f'viewBox="0 0 {w} {h}">\n{body}\n</svg>\n')


def write(name, w, h, body):
    with open(os.path.join(OUT, f"{name}.svg"), "w", encoding="utf-8") as f:
        f.write(svg(w, h, body))


def grad(gid, top, bottom):
    return (f'<defs><linearGradient id="{gid}" x1="0" y1="0" x2="0" y2="1">'
            f'<stop offset="0" stop-color="{top}"/><stop offset="1" stop-color="{bottom}"/>'
            f'</linearGradient></defs>')


def handset(cx, cy, s, color, angle=0):
    # A telephone handset drawn as one path, centred at (cx, cy), about 2*s wide.
    p = (f"M {-s} {-0.35*s} C {-s} {-0.9*s} {-0.55*s} {-0.9*s} {-0.45*s} {-0.9*s} "
         f"L {-0.3*s} {-0.5*s} C {-0.3*s} {-0.3*s} {-0.55*s} {-0.3*s} {-0.55*s} {-0.1*s} "
         f"C {-0.45*s} {0.2*s} {0.45*s} {0.2*s} {0.55*s} {-0.1*s} "
         f"C {0.55*s} {-0.3*s} {0.3*s} {-0.3*s} {0.3*s} {-0.5*s} "
         f"L {0.45*s} {-0.9*s} C {0.55*s} {-0.9*s} {s} {-0.9*s} {s} {-0.35*s} "
         f"C {s} {0.5*s} {-s} {0.5*s} {-s} {-0.35*s} Z")
    return f'<path transform="translate({cx} {cy}) rotate({angle})" d="{p}" fill="{color}"/>'


def main():
    os.makedirs(OUT, exist_ok=True)

    # 133: program icon; 135: header band of the login and main windows.
    write(133, 64, 64, grad("g", TEAL, TEAL_DARK) +
          '<circle cx="32" cy="32" r="30" fill="url(#g)"/>' +
          '<circle cx="32" cy="32" r="30" fill="none" stroke="#ffffff" stroke-opacity="0.5" stroke-width="2"/>' +
          handset(32, 36, 18, "#ffffff", -20))
    write(135, 300, 96, grad("g", "#1fd3c6", "#0b7d76") +
          '<rect width="300" height="96" fill="url(#g)"/>' +
          '<path d="M0 70 C 80 40 160 100 300 60 L300 96 L0 96 Z" fill="#ffffff" fill-opacity="0.12"/>' +
          '<path d="M0 84 C 100 60 200 110 300 78 L300 96 L0 96 Z" fill="#ffffff" fill-opacity="0.18"/>' +
          '<circle cx="262" cy="26" r="40" fill="#ffffff" fill-opacity="0.06"/>')

    # 3003 minimise, 3006 close (header buttons, white on the band).
    write(3003, 20, 20, '<rect x="4" y="12" width="12" height="2.5" rx="1" fill="#ffffff"/>')
    write(3006, 20, 20, '<path d="M5 5 L15 15 M15 5 L5 15" stroke="#ffffff" stroke-width="2.5" stroke-linecap="round"/>')

    # Tabs: dial 2500 (normal) 2501 (hover) 2502 (selected); contacts 2505 / 2504 / 2503 alike.
    def tab(name, fill, icon_color, icon):
        write(name, 80, 30, f'<rect x="0.5" y="0.5" width="79" height="29" rx="6" fill="{fill}"/>' + icon(icon_color))

    def keypad_icon(c):
        dots = "".join(f'<rect x="{30 + 8*i}" y="{5 + 7*j}" width="5" height="5" rx="1" fill="{c}"/>'
                       for i in range(3) for j in range(3))
        return dots

    def person_icon(c):
        return (f'<circle cx="40" cy="10" r="5" fill="{c}"/>'
                f'<path d="M30 26 C 30 16 50 16 50 26 Z" fill="{c}"/>')

    for name, fill, ic in ((2500, "#e8f7f6", TEAL_DARK), (2501, "#c9efec", TEAL_DARK), (2502, TEAL, "#ffffff")):
        tab(name, fill, ic, keypad_icon)
    for name, fill, ic in ((2505, "#e8f7f6", TEAL_DARK), (2504, "#c9efec", TEAL_DARK), (2503, TEAL, "#ffffff")):
        tab(name, fill, ic, person_icon)

    # Command buttons: normal, hover, pressed of balance, message, call records, recharge; web site.
    def command(base, icon):
        for i, (bg, fg) in enumerate((("#ffffff", TEAL_DARK), ("#d9f5f3", TEAL_DARK), (TEAL_DARK, "#ffffff"))):
            write(base + i, 30, 30, f'<rect x="0.5" y="0.5" width="29" height="29" rx="7" fill="{bg}" '
                  f'stroke="{TEAL}" stroke-width="1"/>' + icon(fg))

    coin = lambda c: (f'<circle cx="15" cy="15" r="9" fill="none" stroke="{c}" stroke-width="2"/>'
                      f'<path d="M11 9 L15 14 L19 9 M15 14 L15 21 M11.5 15.5 L18.5 15.5 M11.5 18.5 L18.5 18.5" '
                      f'stroke="{c}" stroke-width="1.6" fill="none"/>')
    envelope = lambda c: (f'<rect x="6" y="9" width="18" height="13" rx="2" fill="none" stroke="{c}" stroke-width="2"/>'
                          f'<path d="M6 10 L15 17 L24 10" fill="none" stroke="{c}" stroke-width="2"/>')
    records = lambda c: "".join(f'<rect x="8" y="{8 + 5*i}" width="14" height="2.2" rx="1" fill="{c}"/>' for i in range(4))
    card = lambda c: (f'<rect x="6" y="9" width="18" height="13" rx="2" fill="none" stroke="{c}" stroke-width="2"/>'
                      f'<rect x="6" y="12" width="18" height="3" fill="{c}"/><rect x="9" y="18" width="6" height="2" fill="{c}"/>')
    command(2524, coin)
    command(2527, envelope)
    command(2530, records)
    command(2533, card)
    write(3029, 30, 30, f'<rect x="0.5" y="0.5" width="29" height="29" rx="7" fill="#ffffff" stroke="{TEAL}"/>'
          f'<circle cx="15" cy="15" r="9" fill="none" stroke="{TEAL_DARK}" stroke-width="1.8"/>'
          f'<ellipse cx="15" cy="15" rx="4" ry="9" fill="none" stroke="{TEAL_DARK}" stroke-width="1.5"/>'
          f'<path d="M6 15 L24 15 M8 10 L22 10 M8 20 L22 20" stroke="{TEAL_DARK}" stroke-width="1.3"/>')

    # Keys: 3017 "0", 3018-3026 "1"-"9", 3027 "*", 3028 "#".
    letters = {"2": "ABC", "3": "DEF", "4": "GHI", "5": "JKL", "6": "MNO", "7": "PQRS", "8": "TUV",
               "9": "WXYZ", "0": "+", "1": ""}
    keys = [(3017, "0")] + [(3017 + i, str(i)) for i in range(1, 10)] + [(3027, "*"), (3028, "#")]
    for num, ch in keys:
        label = {"*": "✱", "#": "#"}.get(ch, ch)
        sub = letters.get(ch, "")
        body = (grad("g", "#ffffff", "#e6eeee") +
                '<rect x="0.5" y="0.5" width="69" height="37" rx="8" fill="url(#g)" stroke="#b9cccb"/>')
        ty = 25 if not sub else 22
        body += (f'<text x="35" y="{ty}" text-anchor="middle" font-family="DejaVu Sans, sans-serif" '
                 f'font-size="19" font-weight="bold" fill="{SLATE}">{label}</text>')
        if sub:
            body += (f'<text x="35" y="33" text-anchor="middle" font-family="DejaVu Sans, sans-serif" '
                     f'font-size="7" fill="#6c8a8a">{sub}</text>')
        write(num, 70, 38, body)

    # Dial 3015, hang-up 3016, backspace 3037.
    write(3015, 104, 38, grad("g", "#37d66b", "#1e9e48") +
          '<rect x="0.5" y="0.5" width="103" height="37" rx="9" fill="url(#g)"/>' + handset(52, 21, 13, "#ffffff", -25))
    write(3016, 104, 38, grad("g", "#f0564a", "#bf2b22") +
          '<rect x="0.5" y="0.5" width="103" height="37" rx="9" fill="url(#g)"/>' + handset(52, 22, 13, "#ffffff", 180))
    write(3037, 34, 26, f'<path d="M10 3 L31 3 L31 23 L10 23 L2 13 Z" fill="#ffffff" stroke="{SLATE}" stroke-width="1.5"/>'
          f'<path d="M15 9 L23 17 M23 9 L15 17" stroke="{SLATE}" stroke-width="2" stroke-linecap="round"/>')

    # Outgoing history 2536/2537, add contact 2538/2539, clear inside the box 2540 (empty) / 2541.
    for num, c in ((2536, "#6c8a8a"), (2537, TEAL_DARK)):
        write(num, 22, 22, f'<circle cx="11" cy="11" r="8" fill="none" stroke="{c}" stroke-width="2"/>'
              f'<path d="M11 6 L11 11 L15 13" fill="none" stroke="{c}" stroke-width="2" stroke-linecap="round"/>')
    for num, c in ((2538, "#6c8a8a"), (2539, TEAL_DARK)):
        write(num, 22, 22, f'<circle cx="9" cy="7" r="4" fill="{c}"/><path d="M2 19 C 2 11 16 11 16 19 Z" fill="{c}"/>'
              f'<path d="M18 5 L18 13 M14 9 L22 9" stroke="{c}" stroke-width="2"/>')
    write(2540, 18, 18, '<rect width="18" height="18" fill="none"/>')
    write(2541, 18, 18, '<circle cx="9" cy="9" r="8" fill="#b9cccb"/>'
          '<path d="M6 6 L12 12 M12 6 L6 12" stroke="#ffffff" stroke-width="2" stroke-linecap="round"/>')

    # Speaker switch: on 2516/2517/2518, off 2519; microphone: on 2520/2521/2522, off 2523.
    def speaker(c, on):
        s = f'<path d="M4 9 L8 9 L13 4 L13 20 L8 15 L4 15 Z" fill="{c}"/>'
        if on:
            s += (f'<path d="M16 8 C 18 10 18 14 16 16 M18.5 5.5 C 22 9 22 15 18.5 18.5" fill="none" '
                  f'stroke="{c}" stroke-width="1.8" stroke-linecap="round"/>')
        else:
            s += f'<path d="M16 9 L21 15 M21 9 L16 15" stroke="#d0453b" stroke-width="2" stroke-linecap="round"/>'
        return s

    def microphone(c, on):
        s = (f'<rect x="9" y="3" width="6" height="11" rx="3" fill="{c}"/>'
             f'<path d="M6 11 C 6 17 18 17 18 11 M12 16 L12 20 M8 20 L16 20" fill="none" stroke="{c}" stroke-width="1.8"/>')
        if not on:
            s += '<path d="M4 4 L20 20" stroke="#d0453b" stroke-width="2.2" stroke-linecap="round"/>'
        return s

    for num, c, on in ((2516, SLATE, True), (2517, TEAL_DARK, True), (2518, TEAL, True), (2519, "#8a9a9a", False)):
        write(num, 24, 24, speaker(c, on))
    for num, c, on in ((2520, SLATE, True), (2521, TEAL_DARK, True), (2522, TEAL, True), (2523, "#8a9a9a", False)):
        write(num, 24, 24, microphone(c, on))

    # Slider channel 188 and thumb 189.
    write(188, 120, 10, '<rect x="0" y="3" width="120" height="4" rx="2" fill="#c6d6d5"/>')
    write(189, 12, 16, grad("g", "#ffffff", "#cfe9e7") +
          f'<rect x="0.5" y="0.5" width="11" height="15" rx="3" fill="url(#g)" stroke="{TEAL_DARK}"/>')

    # Account class badges: 3040 other, 3041 ordinary, 3042 gold, 3043 platinum, 3044 diamond.
    def badge(num, outer, inner, shape):
        write(num, 22, 22, f'<circle cx="11" cy="11" r="10" fill="{outer}"/>' + shape(inner))
    star = lambda c: (f'<path d="M11 4 L13 9 L18 9 L14 12.5 L15.5 17.5 L11 14.5 L6.5 17.5 L8 12.5 L4 9 L9 9 Z" fill="{c}"/>')
    gem = lambda c: f'<path d="M6 9 L9 5 L13 5 L16 9 L11 17 Z" fill="{c}"/><path d="M6 9 L16 9" stroke="#ffffff" stroke-width="0.8"/>'
    dot = lambda c: f'<circle cx="11" cy="11" r="4" fill="{c}"/>'
    badge(3040, "#b8c2c2", "#ffffff", dot)
    badge(3041, "#5d9bd5", "#ffffff", star)
    badge(3042, "#e0a920", "#fff6d0", star)
    badge(3043, "#9aa7b4", "#ffffff", star)
    badge(3044, "#6d5bd0", "#e6f7ff", gem)

    # Login button, idle 3010 and busy 3011 (the window draws the text over it).
    write(3010, 200, 36, grad("g", "#22d2c4", TEAL_DARK) + '<rect x="0.5" y="0.5" width="199" height="35" rx="8" fill="url(#g)"/>')
    write(3011, 200, 36, grad("g", "#f2a33a", "#c9781a") + '<rect x="0.5" y="0.5" width="199" height="35" rx="8" fill="url(#g)"/>')

    # Popup backgrounds: 191 outgoing history, 213 dial rules.
    write(191, 200, 160, f'<rect x="0.5" y="0.5" width="199" height="159" rx="4" fill="#ffffff" stroke="{TEAL}"/>')
    write(213, 240, 170, f'<rect x="0.5" y="0.5" width="239" height="169" rx="8" fill="#f4fbfb" stroke="{TEAL}" stroke-width="1.5"/>')

    # Contacts page. Group header rows 27 high: collapsed 167 (209 highlighted), expanded 208
    # (168 highlighted); the group text is drawn over them from x = 28.
    for name, expanded, lit in ((167, False, False), (209, False, True), (208, True, False), (168, True, True)):
        top, bottom = ("#e3f7f5", "#c9eeea") if lit else ("#f7fbfb", "#e9f1f1")
        arrow = ('<path d="M9 10 L19 10 L14 17 Z" fill="%s"/>' if expanded else
                 '<path d="M11 8 L18 13.5 L11 19 Z" fill="%s"/>') % (TEAL_DARK if lit else SLATE)
        write(name, 280, 27, grad("g", top, bottom) + '<rect width="280" height="27" fill="url(#g)"/>'
              f'<rect x="0" y="26" width="280" height="1" fill="#d3e3e2"/>' + arrow)
    # 160: the contact of a row, a person's head and shoulders.
    write(160, 16, 16, f'<circle cx="8" cy="5" r="3.2" fill="{TEAL}"/>'
          f'<path d="M2 15 C2 10 5 9 8 9 C11 9 14 10 14 15 Z" fill="{TEAL}"/>')
    # The call icon at the right end of the selected contact's row.
    write("contact_call", 16, 16, '<circle cx="8" cy="8" r="7.5" fill="#2fbf5b"/>' + handset(8, 9, 5, "#ffffff", -30))
    # 3038: the page's add button (a person with a plus); 3030: the second button (the book).
    write(3038, 26, 26, f'<rect x="0.5" y="0.5" width="25" height="25" rx="6" fill="#ffffff" stroke="{TEAL}"/>'
          f'<circle cx="10" cy="9" r="3.5" fill="{TEAL_DARK}"/>'
          f'<path d="M3.5 20 C3.5 15 6.5 13.5 10 13.5 C13.5 13.5 16.5 15 16.5 20 Z" fill="{TEAL_DARK}"/>'
          f'<path d="M19.5 7 L19.5 15 M15.5 11 L23.5 11" stroke="{TEAL}" stroke-width="2.4" stroke-linecap="round"/>')
    write(3030, 26, 26, f'<rect x="0.5" y="0.5" width="25" height="25" rx="6" fill="#ffffff" stroke="{TEAL}"/>'
          f'<rect x="7" y="5" width="13" height="16" rx="1.5" fill="none" stroke="{TEAL_DARK}" stroke-width="1.8"/>'
          f'<path d="M5 9 L9 9 M5 13 L9 13 M5 17 L9 17" stroke="{TEAL_DARK}" stroke-width="1.8" stroke-linecap="round"/>')

    # Busy animation 201: eight frames of a turning ring of dots (201_0 ... 201_7).
    for f in range(8):
        body = ""
        for i in range(8):
            a = 2 * math.pi * i / 8
            op = 0.15 + 0.85 * (((i - f) % 8) / 7.0)
            body += (f'<circle cx="{12 + 8*math.cos(a):.2f}" cy="{12 + 8*math.sin(a):.2f}" r="2.2" '
                     f'fill="{TEAL_DARK}" fill-opacity="{op:.2f}"/>')
        write(f"201_{f}", 24, 24, body)

    # Banner 179: three frames of waves crossing a strip (179_0 ... 179_2).
    for f in range(3):
        shift = f * 40
        body = grad("g", "#e6f8f7", "#c4ece9") + '<rect width="300" height="48" fill="url(#g)"/>'
        for k, (op, amp) in enumerate(((0.35, 8), (0.25, 12), (0.18, 6))):
            d = f"M {-120 + shift + 20*k} 30 "
            for x in range(-120, 420, 60):
                d += f"Q {x + shift + 20*k + 15} {30 - amp} {x + shift + 20*k + 30} 30 T {x + shift + 20*k + 60} 30 "
            body += f'<path d="{d}" fill="none" stroke="{TEAL}" stroke-opacity="{op}" stroke-width="3"/>'
        body += handset(28, 26, 12, TEAL_DARK, -20)
        write(f"179_{f}", 300, 48, body)


if __name__ == "__main__":
    main()
