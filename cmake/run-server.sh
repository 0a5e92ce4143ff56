#!/bin/sh
# The server of `make run`, over the state root KELVO_ROOT names:
#   cmake/run-server.sh <program folder>
# The media service (Voxcore) runs as a process of the run, its output kept under the root's
# log folder; once it reports that it runs, the starter service runs in the foreground, so
# Ctrl-C reaches it and it stops the server in order. When the starter has ended, the media
# service is stopped by its process id and the starter's exit status is the run's.
set -u
bin=$1
logs=$KELVO_ROOT/var/log/kelvo
mkdir -p "$logs"
"$bin/Voxcore" </dev/null >"$logs/voxcore.out" 2>"$logs/voxcore.err" &
voxcore=$!
stop_voxcore() {
	kill -TERM "$voxcore" 2>/dev/null
	wait "$voxcore" 2>/dev/null
}
# Ctrl-C is the starter's to act on: this script only waits for it to end.
trap ':' INT
waited=0
until "$bin/kelvo-sc" query KelvoVoxcore 2>/dev/null | grep -q RUNNING; do
	if ! kill -0 "$voxcore" 2>/dev/null; then
		echo "run-server: the media service ended before it ran; see $logs/voxcore.err" >&2
		exit 1
	fi
	if [ "$waited" -ge 300 ]; then
		echo "run-server: the media service did not report that it runs within 30 s" >&2
		stop_voxcore
		exit 1
	fi
	sleep 0.1
	waited=$((waited + 1))
done
echo "run-server: media service (Voxcore) runs, process $voxcore, output in $logs/voxcore.out"
"$bin/ORBStarterService"
status=$?
stop_voxcore
exit $status
