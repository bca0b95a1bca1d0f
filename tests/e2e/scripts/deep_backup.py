#!/usr/bin/python3
"""Makes a backup of under a kilobyte whose tree is deeper than any path.

Usage: deep_backup.py RULES_TAR OUTPUT

OUTPUT, a gzip-compressed tar, holds the members of RULES_TAR (the legacy
rule files) and one directory member below the legacy rule directory,
opt/varno-firewall/etc/firewall/rules/deep, whose name goes on through a
chain of 5,000 directories "d". Extracted, the tree is 5,000 directories
deep, its paths 10,000 bytes long.
"""

import sys
import tarfile

CHAIN = '/'.join(['d'] * 5000)


def main():
    rules_tar, output = sys.argv[1:3]
    with tarfile.open(rules_tar) as rules, \
            tarfile.open(output, 'w:gz', format=tarfile.GNU_FORMAT) as out:
        for member in rules.getmembers():
            out.addfile(member, rules.extractfile(member) if member.isfile() else None)
        info = tarfile.TarInfo('opt/varno-firewall/etc/firewall/rules/deep/' + CHAIN)
        info.type, info.mode = tarfile.DIRTYPE, 0o755
        out.addfile(info)


if __name__ == '__main__':
    main()
