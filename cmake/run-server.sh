#!/bin/bash
# The server of `make run`, over the state root KELVO_ROOT names:
#   cmake/run-server.sh <program folder>
# The media service (Voxcore) runs as a process of the run, its output kept under the root's
# log folder; once it reports that it runs, the starter service runs, and Ctrl-C (or a
# SIGINT or SIGTERM to this script) stops it, and the server with it, in order. When the
# starter has ended, the media service is stopped by its process id and the starter's exit
# status is the run's.
# While the server runs, the run recovers it as the services' units would be: a media
# service or a starter that ends by a signal or with exit status 1 is started again; after a
# new media service the server is stopped and started again too, since its media-server
# provider is bound to the pipes of the service that went. The TFTP provisioning service runs
# beside them (start_tftp) and is started again the same way. Each such end, and each start
# again, is written to the event log (kelvo-server-event) besides this script's own output.
set -u
bin=$1
logs=$KELVO_ROOT/var/log/kelvo
mkdir -p "$logs"
voxcore=
starter=
stopping=

# A program of the server that failed, as a service's unit counts it.
failed() { [ "$1" -eq 1 ] || [ "$1" -gt 128 ]; }

# The event log's word of a program that failed (ended <program> <process> <status>) or was
# started again (restarted <program> <process>); an event that cannot be written stops nothing.
event() {
	"$bin/kelvo-server-event" "$@" </dev/null >/dev/null 2>>"$logs/run-server.err" ||
		echo "run-server: the event of $2 could not be written; see $logs/run-server.err" >&2
}

stop_voxcore() {
	kill -TERM "$voxcore" 2>/dev/null
	wait "$voxcore" 2>/dev/null
}

# Starts the media service and waits until it reports that it runs.
start_voxcore() {
	"$bin/Voxcore" </dev/null >>"$logs/voxcore.out" 2>>"$logs/voxcore.err" &
	voxcore=$!
	local waited=0
	until "$bin/kelvo-sc" query KelvoVoxcore 2>/dev/null | grep -q RUNNING; do
		if ! kill -0 "$voxcore" 2>/dev/null; then
			echo "run-server: the media service ended before it ran; see $logs/voxcore.err" >&2
			return 1
		fi
		if [ "$waited" -ge 300 ]; then
			echo "run-server: the media service did not report that it runs within 30 s" >&2
			stop_voxcore
			return 1
		fi
		sleep 0.1
		waited=$((waited + 1))
	done
	echo "run-server: media service (Voxcore) runs, process $voxcore, output in $logs/voxcore.out"
}

# The TFTP provisioning service (PhoneFeeder, service "TFTP Server") runs beside the server
# when the starter's StartTFTP is not 0, as the starter would have it run: on UDP port 69,
# which takes root (or CAP_NET_BIND_SERVICE). One that cannot start is said in one line and
# the server runs without it; it is stopped with the media service.
tftp=
start_tftp() {
	local setting
	setting=$("$bin/kelvo-reg" query 'HKLM\Software\VORQUEN\Kelvo Communications Suite\CurrentVersion\ORBStarterService' /v StartTFTP 2>/dev/null |
		awk '$1 == "StartTFTP" { print $3 }')
	if [ -n "$setting" ] && [ $((setting)) -eq 0 ]; then
		return 0
	fi
	"$bin/PhoneFeeder" </dev/null >>"$logs/phonefeeder.out" 2>>"$logs/phonefeeder.err" &
	tftp=$!
	local waited=0
	until "$bin/kelvo-sc" query "TFTP Server" 2>/dev/null | grep -q RUNNING; do
		if ! kill -0 "$tftp" 2>/dev/null || [ "$waited" -ge 300 ]; then
			kill -TERM "$tftp" 2>/dev/null
			wait "$tftp" 2>/dev/null
			tftp=
			echo "run-server: the TFTP provisioning service (PhoneFeeder) did not start, so phones are not provisioned (UDP port 69 must be free, and binding it takes root or CAP_NET_BIND_SERVICE); see the event log and $logs/phonefeeder.err" >&2
			return 0
		fi
		sleep 0.1
		waited=$((waited + 1))
	done
	echo "run-server: TFTP provisioning service (PhoneFeeder) runs, process $tftp, on UDP port 69"
}

stop_tftp() {
	[ -n "$tftp" ] || return 0
	kill -TERM "$tftp" 2>/dev/null
	wait "$tftp" 2>/dev/null
}

# Whether a manager of this root still runs (a process ORB with this KELVO_ROOT).
manager_running() {
	local pid
	for pid in $(pgrep -x ORB); do
		if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "KELVO_ROOT=$KELVO_ROOT"; then
			return 0
		fi
	done
	return 1
}

# A new starter would be refused by a manager still stopping: it starts once the last one's
# manager has gone (within 30 s).
start_starter() {
	local waited=0
	while manager_running && [ "$waited" -lt 300 ]; do
		sleep 0.1
		waited=$((waited + 1))
	done
	"$bin/ORBStarterService" </dev/null &
	starter=$!
}

# Ctrl-C reaches the starter itself (it is in the terminal's process group); a SIGINT or a
# SIGTERM sent to this script alone is passed on to it as a SIGTERM, which stops it as Ctrl-C
# does, whether it runs in the foreground or as a service (a stop that finds it stopping
# already changes nothing). Either way the server is stopping: nothing is started again.
trap 'stopping=1; kill -TERM "$starter" 2>/dev/null' INT TERM

start_voxcore || exit 1
start_tftp
start_starter
status=0
while :; do
	ended=
	# shellcheck disable=SC2086 # a media service or TFTP service that ended in order is waited for no more
	wait -n -p ended $voxcore "$starter" $tftp
	status=$?
	# A trapped signal ends the wait without a process.
	[ -n "${ended:-}" ] || continue
	if [ "$ended" = "$starter" ]; then
		if [ -z "$stopping" ] && failed "$status"; then
			echo "run-server: the starter ended with status $status; starting it again" >&2
			event ended ORBStarterService "$ended" "$status"
			start_starter
			event restarted ORBStarterService "$starter"
			continue
		fi
		break
	fi
	if [ "$ended" = "$tftp" ]; then
		tftp=
		if [ -z "$stopping" ] && failed "$status"; then
			echo "run-server: the TFTP provisioning service ended with status $status; starting it again" >&2
			event ended PhoneFeeder "$ended" "$status"
			start_tftp
			[ -z "$tftp" ] || event restarted PhoneFeeder "$tftp"
		fi
		continue
	fi
	if [ -n "$stopping" ] || ! failed "$status"; then
		voxcore=
		continue
	fi
	echo "run-server: the media service ended with status $status; starting it again, then the server" >&2
	event ended Voxcore "$ended" "$status"
	if ! start_voxcore; then
		kill -TERM "$starter" 2>/dev/null
		wait "$starter" 2>/dev/null
		stop_tftp
		exit 1
	fi
	event restarted Voxcore "$voxcore"
	kill -TERM "$starter" 2>/dev/null
	wait "$starter" 2>/dev/null
	start_starter
	event restarted ORBStarterService "$starter"
done
stop_voxcore
stop_tftp
exit "$status"
