#!/usr/bin/python3
"""Checks uploaded Galileo E1-B code slots against the published code table.

    check_e1_slots.py DUMP [TSV]

DUMP: one line per slot, the PRN and the slot's 128 little-endian words (as
read from the baseband window, hex).  Each word has its two 16-bit halves
exchanged; exchanged back, the words give the 4,092 chips (first chip in the
top bit of word 0) followed by four zero bits.  TSV: the code table (default
the project's data/galileo-e1b-codes.tsv).
"""
import os
import sys

TSV_DEFAULT = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', '..', 'data',
                           'galileo-e1b-codes.tsv')


def load_table(path):
    codes = {}
    with open(path) as f:
        for line in f:
            if line.startswith('#') or line.startswith('prn'):
                continue
            prn, code = line.split()
            codes[int(prn)] = code.strip().upper()
    return codes


def main():
    dump = sys.argv[1]
    table = load_table(sys.argv[2] if len(sys.argv) > 2 else TSV_DEFAULT)
    checked = 0
    with open(dump) as f:
        for line in f:
            parts = line.split()
            if not parts:
                continue
            prn = int(parts[0])
            words = [int(w, 16) for w in parts[1:]]
            if len(words) != 128:
                print('E%02d: %d words' % (prn, len(words)))
                return 1
            chips = ''.join('%08X' % (((w & 0xFFFF) << 16) | (w >> 16)) for w in words)
            if chips[:1023] != table[prn] or chips[1023] != '0':
                print('E%02d: code differs' % prn)
                return 1
            checked += 1
    print('%d slots match' % checked)
    return 0


if __name__ == '__main__':
    sys.exit(main())
