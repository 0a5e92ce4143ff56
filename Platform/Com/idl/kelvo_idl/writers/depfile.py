"""Writes the make dependency file of one file's outputs: the file itself and every file it
imports, directly or through another import, so a change to any of them regenerates it.
The file itself is listed too, so the list is never empty (an empty one reads as a missing
dependency file, and the outputs would be made again at every build)."""

import os


def depfile(target, model):
    """target is the output that stands for all of them."""
    files = sorted({os.path.realpath(model.path)} | set(imported_files(model)))
    return escape(target) + ': ' + ' '.join(escape(p) for p in files) + '\n'


def escape(path):
    return path.replace(' ', '\\ ')


def imported_files(model, seen=None):
    seen = set() if seen is None else seen
    for _, sub, real in model.deps:
        if real not in seen:
            seen.add(real)
            yield real
            yield from imported_files(sub, seen)
