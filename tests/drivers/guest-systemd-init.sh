#!/bin/sh
# Start-up of the service guest: on the host's root (a tmpfs over it) the
# recorder is put where its package puts it, then systemd takes over as
# process 1 and starts only what zelvixora-drivers.target needs (the system's
# own early services, udev among them, and the agent), not the host's.
# From the kernel: zmodules, zagent (see guest-init.sh) and zbuild, the build
# folder whose recorder, unit and sysusers entry are installed.
set -u
exec </dev/null >/dev/console 2>&1
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mkdir -p "/lib/modules/$(uname -r)"
mount --bind "$zmodules" "/lib/modules/$(uname -r)"

install -m 0755 "$zbuild/recorder/zelvixora-record" /usr/bin/zelvixora-record
install -m 0644 "$zbuild/packaging/zelvixora-record@.service" /lib/systemd/system/
install -m 0644 "$(dirname "$0")/../../packaging/zelvixora-record.sysusers" \
    /usr/lib/sysusers.d/zelvixora-record.conf
mkdir -p /etc/zelvixora
printf 'port /dev/ttyUSB0\ngate 0.1\nout /var/lib/zelvixora/bench.csv\nformat timestamped\n' \
    >/etc/zelvixora/bench.conf

cat >/etc/systemd/system/zelvixora-drivers.target <<TARGET
[Unit]
Description=The driver tests' guest
Requires=basic.target zelvixora-agent.service
After=basic.target
TARGET
cat >/etc/systemd/system/zelvixora-agent.service <<AGENT
[Unit]
Description=The driver tests' agent
After=systemd-udev-settle.service systemd-udev-trigger.service
Wants=systemd-udev-settle.service

[Service]
ExecStart=/usr/bin/python3 -u $zagent /dev/virtio-ports/ctl
AGENT
exec /lib/systemd/systemd
