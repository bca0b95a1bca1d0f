#!/usr/bin/python3
"""Prints how many directories "d" lie one below the other below DIR.

Usage: tree_depth.py DIR

It descends by directory descriptors, so that paths longer than any the
system accepts are no obstacle.
"""

import os
import sys


def main():
    fd = os.open(sys.argv[1], os.O_RDONLY)
    depth = 0
    while True:
        try:
            fd, depth = os.open('d', os.O_RDONLY, dir_fd=fd), depth + 1
        except OSError:
            break
    print(depth)


if __name__ == '__main__':
    main()
