#!/usr/bin/env python3
"""Makes the launcher's three pictures with ImageMagick, all our own drawing.

  logo.png        319 x 319, alpha: the community's emblem (a mountain under a star in a ring)
  ovh.png         896 x 142, alpha: the hosting sponsor's credit (a server rack and a word mark)
  background.png  1200 x 675, alpha: a night sky over mountain ridges, dark enough for white text

Usage: make_pictures.py OUTPUT_DIR FONT_TTF
The output is the same on every run (seeded, and PNG time chunks left out).
"""
import math
import os
import random
import subprocess
import sys

PNG_OPTIONS = ['-define', 'png:exclude-chunks=date,time', '+set', 'date:create', '+set', 'date:modify',
               '-strip']


def convert(*args):
    subprocess.run(['convert', *args], check=True)


def logo(path):
    c = 159.5
    star = []
    for k in range(10):
        r = 34 if k % 2 == 0 else 14
        a = -math.pi / 2 + k * math.pi / 5
        star.append('%.1f,%.1f' % (c + r * math.cos(a), 92 + r * math.sin(a)))
    convert(
        '-size', '319x319', 'radial-gradient:#3f6fd8-#141a46',
        '(', '-size', '319x319', 'xc:black', '-fill', 'white', '-draw', 'circle %s,%s %s,4' % (c, c, c), ')',
        '-alpha', 'off', '-compose', 'CopyOpacity', '-composite', '-compose', 'Over',
        '-fill', 'none', '-stroke', 'white', '-strokewidth', '9',
        '-draw', 'circle %s,%s %s,16' % (c, c, c),
        '-stroke', 'none',
        # Two ridges: the far one dimmer, the near one white with a notch of snow line.
        '-fill', '#9fb4ff', '-draw', 'polygon 52,236 118,150 146,182 206,118 272,236',
        '-fill', 'white', '-draw', 'polygon 40,246 112,162 152,206 198,146 280,246',
        '-fill', '#2a3c8f', '-draw', 'polygon 198,146 180,170 192,166 200,176 210,165 218,171',
        '-fill', '#ffd75a', '-draw', 'polygon ' + ' '.join(star),
        *PNG_OPTIONS, 'PNG32:' + path)


def sponsor(path, font):
    # A rack of three servers, then the word mark.
    rack = []
    for i in range(3):
        y = 14 + i * 40
        rack += ['-fill', 'white', '-draw', 'roundrectangle 8,%d 132,%d 8,8' % (y, y + 32),
                 '-fill', '#3fd68a', '-draw', 'circle 26,%d 26,%d' % (y + 16, y + 10),
                 '-fill', '#1d2a52', '-draw', 'rectangle 48,%d 118,%d' % (y + 13, y + 19)]
    convert(
        '-size', '896x142', 'xc:none', *rack,
        '-font', font, '-fill', 'white', '-pointsize', '66', '-gravity', 'West',
        '-annotate', '+160-20', 'HÉBERGEMENT',
        '-pointsize', '34', '-fill', '#c9d4ff', '-annotate', '+164+40', 'serveurs de la communauté',
        *PNG_OPTIONS, 'PNG32:' + path)


def ridge(rng, base, rough, width=1200, height=675, step=24):
    points = ['0,%d' % height]
    y = base
    for x in range(0, width + step, step):
        y += rng.uniform(-rough, rough)
        y = min(max(y, base - 3 * rough), base + 3 * rough)
        points.append('%d,%d' % (x, y))
    points.append('%d,%d' % (width, height))
    return 'polygon ' + ' '.join(points)


def background(path):
    rng = random.Random(20240515)
    stars = []
    for _ in range(260):
        x, y = rng.uniform(0, 1200), rng.uniform(0, 430)
        r = rng.choice((0.6, 0.8, 1.0, 1.0, 1.4, 1.9))
        shade = rng.randint(150, 255)
        stars += ['-fill', 'rgba(%d,%d,255,%.2f)' % (shade, shade, rng.uniform(0.35, 0.95)),
                  '-draw', 'circle %.1f,%.1f %.1f,%.1f' % (x, y, x + r, y)]
    convert(
        '-size', '1200x675', 'gradient:#070b22-#3a1f58',
        # A soft glow low on the horizon.
        '(', '-size', '1800x1000', 'radial-gradient:rgba(255,140,90,0.5)-rgba(255,140,90,0)',
        '-crop', '1200x675+300+20', '+repage', ')', '-compose', 'Screen', '-composite',
        '-compose', 'Over',
        *stars,
        '-fill', '#1c1840', '-draw', ridge(rng, 470, 14),
        '-fill', '#141232', '-draw', ridge(rng, 530, 16),
        '-fill', '#0b0a22', '-draw', ridge(rng, 600, 12),
        *PNG_OPTIONS, 'PNG32:' + path)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    out, font = sys.argv[1], sys.argv[2]
    for sub in ('icons', 'images', 'layout'):
        os.makedirs(os.path.join(out, sub), exist_ok=True)
    logo(os.path.join(out, 'icons', 'logo.png'))
    sponsor(os.path.join(out, 'images', 'ovh.png'), font)
    background(os.path.join(out, 'layout', 'background.png'))


if __name__ == '__main__':
    main()
