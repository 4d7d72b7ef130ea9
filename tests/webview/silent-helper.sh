#!/bin/sh
# A helper that starts but never sends its window id.
exec sleep 60
