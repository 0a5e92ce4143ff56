"""Writes the make dependency file of one file's outputs: every file it imports, directly
or through another import, so a change to any of them regenerates it."""


def depfile(target, model):
    """target is the output that stands for all of them."""
    files = sorted(set(imported_files(model)))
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
