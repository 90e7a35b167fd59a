"""The keys of a document (a to_dict() or a loaded result.json) in their order."""


def key_paths(value, path=""):
    """Every key of every dict inside `value`, as its path ("fits[2].width"), in the
    order the dicts hold them: two documents with equal key paths have the same keys
    in the same order at every level, which == on dicts does not see."""
    if isinstance(value, dict):
        out = []
        for key, item in value.items():
            here = f"{path}.{key}" if path else key
            out.append(here)
            out += key_paths(item, here)
        return out
    if isinstance(value, list):
        return [p for i, item in enumerate(value) for p in key_paths(item, f"{path}[{i}]")]
    return []


def batch_source(mine, source):
    """The batch's result.json "source" cut to the keys the module's dict has in its
    own (the window, the flags and the pixels counted): to_dict() equals the document
    with it where both describe the same analysis."""
    return {key: source[key] for key in mine.get("source", {})}


def without_source(d):
    return {k: v for k, v in d.items() if k != "source"}
