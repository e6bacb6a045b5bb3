#!/usr/bin/env python3
"""Writes a sample configuration file: settings, keys, three screens and a set
of custom characters. Used for the README's pictures; the file layout is the
one the utility saves."""
import struct
import sys

SIZE = 18700
SCREENS_AT = 127
SCREEN_SIZE = 85
CHARS_AT = 8204
CHAR_SIZE = 164
BLACK, WHITE = 0, 0xFFFFFF


def short_string(text, width):
    data = text.encode('latin-1')[:width]
    return bytes([len(data)]) + data.ljust(width, b'\0')


def main(path):
    record = bytearray(SIZE)
    struct.pack_into('<ii', record, 0, 0, 1)  # 9600 bit/s, underline cursor
    at = 8
    for number in ['2', '100', '20', '50', '10']:
        record[at:at + 4] = short_string(number, 3)
        at += 4
    record[28:31] = bytes([1, 1, 0])  # backlight on, show screen 0, no write-protect
    at = 31
    # Keys are counted from the keypad's bottom row.
    for key in '*0#D789C456B123A':
        record[at:at + 6] = short_string(key, 5)
        at += 6

    screens = {
        0: ['   KVL-57b ready    ', 'Press a key to start', '', '  Line 1 of 3 menus '],
        1: ['Settings saved.', '', 'Speed:   9600 bit/s', 'Cursor:  underline'],
        2: ['\x80 Tank level   \x81 OK', '\x82 Pump 2     \x83 72%', '', 'Virtual terminal'],
    }
    for index, lines in screens.items():
        at = SCREENS_AT + index * SCREEN_SIZE
        record[at] = 1
        for line, text in enumerate(lines):
            record[at + 1 + line * 21:at + 1 + (line + 1) * 21] = short_string(text.ljust(20), 20)

    pictures = [
        ['..#..', '.###.', '#.#.#', '..#..', '..#..', '..#..', '..#..', '.....'],  # arrow
        ['.....', '.#.#.', '#####', '#####', '.###.', '..#..', '.....', '.....'],  # heart
        ['.....', '....#', '...##', '#.##.', '###..', '.#...', '.....', '.....'],  # tick
        ['.###.', '#...#', '#...#', '#...#', '#####', '#####', '#####', '.....'],  # gauge
    ]
    for character, rows in enumerate(pictures):
        at = CHARS_AT + character * CHAR_SIZE
        record[at] = 1
        for row, cells in enumerate(rows):
            for column, cell in enumerate(cells):
                # Pixels run from the right within a row.
                pixel = 5 * row + 4 - column
                struct.pack_into('<i', record, at + 4 + 4 * pixel, BLACK if cell == '#' else WHITE)
    for character in range(len(pictures), 8):
        at = CHARS_AT + character * CHAR_SIZE
        for pixel in range(40):
            struct.pack_into('<i', record, at + 4 + 4 * pixel, WHITE)
    with open(path, 'wb') as out:
        out.write(record)


if __name__ == '__main__':
    main(sys.argv[1])
