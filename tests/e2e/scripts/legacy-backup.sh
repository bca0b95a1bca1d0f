#!/usr/bin/env bash
# Packs a backup whose legacy rule files are large and generated. They are
# staged on /opt, the isolated run's tmpfs, so that nothing of that size
# reaches the real disk; run it inside an isolated run.
# Usage: legacy-backup.sh OUTPUT RULE_DIRECTORY KIND COUNT
#   RULE_DIRECTORY   where the legacy rule files lie inside the backup
#   long-line N           cfgSystemRule is one line "message xxx..." of N MiB
#                         without a line feed; cfgNetworkFlowRule holds one
#                         sound rule
#   unknown-directions N  cfgNetworkFlowRule holds N rules whose direction is
#                         not a direction ("sideways")
#   many-rules N          cfgNetworkFlowRule holds N sound incoming rules with
#                         long values; rule I has the message "rule I with a
#                         longer message" and the order I
set -euo pipefail
output="$1" rule_directory="$2" kind="$3" count="$4"
stage=/opt/legacy-backup-stage
rules="$stage/$rule_directory"
mkdir -p "$rules"
case "$kind" in
    long-line)
        { printf 'message '; head -c "${count}M" /dev/zero | tr '\0' x; } >"$rules/cfgSystemRule"
        printf 'id 2\norder 1\nmessage Allow web\naccess allow\nproto tcp\nlocal_ports 80\ndirection in\n\n' \
            >"$rules/cfgNetworkFlowRule"
        ;;
    unknown-directions)
        seq 1 "$count" | awk '{ print "id " $1 "\norder 1\naccess drop\nproto tcp\ndirection sideways\n" }' \
            >"$rules/cfgNetworkFlowRule"
        ;;
    many-rules)
        seq 1 "$count" | awk '{ print "id " $1 "\norder " $1 "\nmessage rule " $1 " with a longer message\n" \
            "access allow\nproto tcp\nremote_addrs 10.0.0.1,10.0.0.2,10.0.0.3,10.0.0.4,10.0.0.5,10.0.0.6\n" \
            "remote_ports 80,443,8080,1000-2000\ndirection in\ncontent abc;def\n" }' >"$rules/cfgNetworkFlowRule"
        ;;
    *)
        echo "legacy-backup.sh: unknown kind '$kind'" >&2
        exit 2
        ;;
esac
tar -cf - -C "$stage" "./${rule_directory%%/*}" | gzip -1 >"$output"
rm -rf "$stage"
