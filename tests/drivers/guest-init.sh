#!/bin/sh
# Start-up of the plain guest, as process 1 on the host's root (a tmpfs over
# it): the mounts a desktop has, udev for the device nodes, the test users,
# then the agent that runs the host's commands on the control port.
# The kernel hands its unknown arguments over as variables: zmodules (the
# kernel package's modules), zagent (the agent program), zmode.
set -u
# Messages of the start-up go to the console (the initramfs had none open).
exec </dev/null >/dev/console 2>&1
export PATH=/usr/sbin:/usr/bin:/sbin:/bin
mount -t proc proc /proc
mount -t sysfs sysfs /sys
mkdir -p /dev/pts /dev/shm
mount -t devpts -o gid=5,mode=0620,ptmxmode=0666 devpts /dev/pts
mount -t tmpfs -o mode=1777 tmpfs /dev/shm
mount -t tmpfs -o mode=0755 tmpfs /run
mkdir -p /run/lock && chmod 1777 /run/lock
mount -t tmpfs -o mode=1777 tmpfs /tmp
# Debian's /var/lock is a link to /run/lock.
[ -L /var/lock ] || { rm -rf /var/lock; ln -s /run/lock /var/lock; }
hostname zelvix-guest
# The console stays quiet: what reaches ttyS0 is what programs sent it.
dmesg -n 1

. "$(dirname "$0")/guest-setup.sh"
/lib/systemd/systemd-udevd --daemon
udevadm trigger --type=subsystems --action=add
udevadm trigger --type=devices --action=add
udevadm settle --timeout=120

exec python3 -u "$zagent" /dev/virtio-ports/ctl
