"""Many PDFs over a dask.distributed cluster: one task per batch of files.

    from distributed import Client
    import korvane.dask
    client = Client("tcp://scheduler:8786")
    table, counts = korvane.dask.verify_many(paths, client, trust=["ca.pem"])

Every worker must import korvane and read the paths (a shared file system).
The trust options are read once per worker process and reused for each batch.
"""
import functools

import korvane

__all__ = ["verify_many", "verify_batch"]

# The columns of the table: the tool's --summary entry, with the exit status
# and the error; `answers=True` adds each file's whole answer.
COLUMNS = ["file", "outcome", "signed_by", "exit", "error_kind", "error_message"]
_OUTCOME = {0: "intact", 1: "changed", 3: "untrusted"}


@functools.lru_cache(maxsize=8)
def _store(frozen):
    options = dict(frozen)
    return korvane.TrustStore(options.pop("trust", ()), **options)


def _freeze(options):
    return tuple(sorted((k, tuple(v) if isinstance(v, (list, tuple)) else v) for k, v in options.items()))


def _row(path, answer, full):
    error = answer.get("error") or {}
    row = {
        "file": answer.get("file", str(path)),
        "outcome": _OUTCOME.get(answer.get("exit"), "failed"),
        "signed_by": [s["signer"]["subject"] for s in answer.get("signatures") or [] if s.get("signer")],
        "exit": answer.get("exit"),
        "error_kind": error.get("kind"),
        "error_message": error.get("message"),
    }
    if full:
        row["answer"] = answer
    return row


def verify_batch(paths, options, full=False, jobs=1):
    """Checks a batch of files in one task, ``jobs`` at once, the GIL
    released for the whole batch; a file that cannot be checked is a row like
    any other (outcome "failed")."""
    trust_options = {k: v for k, v in options.items() if k in korvane._TRUST}
    call_options = {k: v for k, v in options.items() if k not in korvane._TRUST}
    answers = korvane.verify_pdf_files(paths, _store(_freeze(trust_options)), jobs=jobs, **call_options)
    return [_row(path, answer, full) for path, answer in zip(paths, answers)]


def verify_many(paths, client, batch_size=64, answers=False, jobs_per_task=1, **options):
    """``korvane pdf verify`` over every path, on the cluster that ``client``
    (a distributed.Client) reaches: one task per ``batch_size`` files, the rows
    in the order given. Options as korvane.verify_pdf's (``trust``,
    ``allow_later_revisions``, ...); ``answers=True`` keeps each file's whole
    answer in the column "answer". Each task checks its batch ``jobs_per_task``
    files at once; a worker runs as many tasks at once as it has threads.

    Returns (table, counts): a pandas DataFrame when pandas is importable,
    else a list of dicts; and the tool's --summary count (checked, intact,
    changed, untrusted, failed)."""
    paths = [str(p) for p in paths]
    if batch_size < 1:
        raise ValueError("batch_size must be at least 1")
    batches = [paths[i:i + batch_size] for i in range(0, len(paths), batch_size)]
    task = functools.partial(verify_batch, options=options, full=answers, jobs=jobs_per_task)
    futures = client.map(task, batches, pure=False)
    rows = [row for batch in client.gather(futures) for row in batch]
    counts = {"checked": len(rows), "intact": 0, "changed": 0, "untrusted": 0, "failed": 0}
    for row in rows:
        counts[row["outcome"]] += 1
    try:
        import pandas
    except ImportError:
        return rows, counts
    return pandas.DataFrame(rows, columns=COLUMNS + (["answer"] if answers else [])), counts
