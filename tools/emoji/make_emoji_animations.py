#!/usr/bin/env python3
"""Draws the app's own emoji animations (Lottie, gzip-compressed) and the
catalogue that maps emoji to them. Run from the repository root; writes into
app/features/messages/presentation/assets/emoji."""
import gzip
import json
import os

OUT = "app/features/messages/presentation/assets/emoji"
FRAMES = 48


def value(v):
    return {"a": 0, "k": v}


def animated(frames):
    """frames: [(t, value)] → eased keyframes."""
    keys = []
    for (t, s), (_, e) in zip(frames, frames[1:]):
        keys.append({"t": t, "s": s, "e": e,
                     "i": {"x": [0.4], "y": [1]}, "o": {"x": [0.6], "y": [0]}})
    keys.append({"t": frames[-1][0]})
    return {"a": 1, "k": keys}


def transform(position=(0, 0), scale=100, rotation=0):
    return {"ty": "tr", "p": value(list(position)), "a": value([0, 0]),
            "s": value([scale, scale]), "r": value(rotation), "o": value(100)}


def ellipse(x, y, w, h, colour):
    return {"ty": "gr", "it": [
        {"ty": "el", "p": value([x, y]), "s": value([w, h])},
        {"ty": "fl", "c": value(colour), "o": value(100)},
        transform()]}


def rect(x, y, w, h, colour, rotation=0, radius=0):
    return {"ty": "gr", "it": [
        {"ty": "rc", "p": value([0, 0]), "s": value([w, h]), "r": value(radius)},
        {"ty": "fl", "c": value(colour), "o": value(100)},
        transform((x, y), 100, rotation)]}


# The shapes are drawn for a 320 px box; layers grow them to fill 512.
GROW = 1.55


def grown(scale):
    if scale is None:
        return value([100 * GROW, 100 * GROW, 100])
    for key in scale["k"]:
        for field in ("s", "e"):
            if field in key:
                key[field] = [key[field][0] * GROW, key[field][1] * GROW, key[field][2]]
    return scale


def layer(index, shapes, scale=None, rotation=None, position=None):
    scale = grown(scale)
    ks = {"o": value(100),
          "r": rotation or value(0),
          "p": position or value([256, 256, 0]),
          "a": value([0, 0, 0]),
          "s": scale}
    return {"ty": 4, "ind": index, "ip": 0, "op": FRAMES, "st": 0, "ks": ks, "shapes": shapes}


def bounce(peak=125):
    return animated([(0, [60, 60, 100]), (12, [peak, peak, 100]), (24, [95, 95, 100]),
                     (36, [105, 105, 100]), (FRAMES, [100, 100, 100])])


def wobble(angle=12):
    return animated([(0, [0]), (10, [-angle]), (22, [angle]), (34, [-angle / 2]), (FRAMES, [0])])


YELLOW = [1, 0.8, 0.2, 1]
ORANGE = [1, 0.55, 0.1, 1]
RED = [0.92, 0.2, 0.25, 1]
BLUE = [0.3, 0.6, 1, 1]
DARK = [0.25, 0.18, 0.1, 1]
WHITE = [1, 1, 1, 1]

ANIMATIONS = {
    # A raised thumb: a fist with the thumb up, bouncing and tilting.
    "thumbsUp": [layer(1, [rect(0, -120, 70, 150, YELLOW, 0, 35),
                           rect(0, 40, 220, 180, YELLOW, 0, 50),
                           rect(-20, 10, 150, 14, ORANGE, 0, 7),
                           rect(-20, 60, 150, 14, ORANGE, 0, 7)],
                       scale=bounce(), rotation=wobble(10))],
    # A heart from two circles and a turned square, beating.
    "redHeart": [layer(1, [ellipse(-62, -40, 190, 190, RED), ellipse(62, -40, 190, 190, RED),
                           rect(0, 40, 190, 190, RED, 45, 20)],
                       scale=animated([(0, [70, 70, 100]), (10, [120, 120, 100]),
                                       (18, [95, 95, 100]), (26, [115, 115, 100]),
                                       (FRAMES, [100, 100, 100])]))],
    # Laughing with tears: a face that shakes, tears in blue.
    "joy": [layer(1, [ellipse(-150, 20, 70, 110, BLUE), ellipse(150, 20, 70, 110, BLUE),
                      rect(0, 70, 170, 60, DARK, 0, 30),
                      rect(-70, -50, 70, 16, DARK, 0, 8), rect(70, -50, 70, 16, DARK, 0, 8),
                      ellipse(0, 0, 360, 360, YELLOW)],
                  scale=bounce(115), rotation=wobble(14))],
    # A party popper: a cone and confetti flying out.
    "partyPopper": [layer(2, [rect(-120, -140, 40, 40, BLUE, 20), rect(40, -170, 36, 36, RED, 40),
                              rect(140, -60, 40, 40, YELLOW, 10), ellipse(100, -150, 30, 30, WHITE)],
                          scale=animated([(0, [20, 20, 100]), (16, [120, 120, 100]),
                                          (FRAMES, [100, 100, 100])]),
                          rotation=animated([(0, [-40]), (FRAMES, [0])])),
                    layer(1, [rect(-40, 60, 120, 240, ORANGE, -35, 20)], scale=bounce(110))],
    # A flame: ellipses flickering.
    "fire": [layer(1, [ellipse(0, 60, 150, 170, YELLOW), ellipse(0, 20, 260, 320, ORANGE),
                       ellipse(0, -30, 200, 360, RED)],
                   scale=animated([(0, [80, 80, 100]), (8, [105, 115, 100]), (16, [95, 100, 100]),
                                   (24, [108, 118, 100]), (32, [97, 104, 100]),
                                   (FRAMES, [100, 100, 100])]),
                   rotation=wobble(5))],
}

# Emoji codes (lowercase hexadecimal code points joined by "_") → name, and
# whether the entry takes skin tones. Entries without an animation here stay
# static glyphs.
CATALOGUE = {
    "1f44d": {"name": "thumbsUp", "tones": True},
    "2764_fe0f": {"name": "redHeart", "tones": False},
    "1f602": {"name": "joy", "tones": False},
    "1f389": {"name": "partyPopper", "tones": False},
    "1f525": {"name": "fire", "tones": False},
    "1f600": {"name": "smile", "tones": False},
    "1f603": {"name": "smileWithBigEyes", "tones": False},
    "1f604": {"name": "grin", "tones": False},
    "1f923": {"name": "rofl", "tones": False},
    "1f44b": {"name": "wave", "tones": True},
    "270c_fe0f": {"name": "victory", "tones": True},
}


def main():
    os.makedirs(OUT, exist_ok=True)
    for name, layers in ANIMATIONS.items():
        doc = {"v": "5.5.2", "fr": 30, "ip": 0, "op": FRAMES, "w": 512, "h": 512,
               "nm": name, "ddd": 0, "assets": [], "layers": layers}
        data = json.dumps(doc, separators=(",", ":")).encode()
        with open(os.path.join(OUT, name + ".json.gz"), "wb") as f:
            f.write(gzip.compress(data, mtime=0))
    with open(os.path.join(OUT, "catalogue.json"), "w") as f:
        json.dump(CATALOGUE, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
