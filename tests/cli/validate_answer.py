#!/usr/bin/env python3
"""Checks a korvane JSON answer against the schema of its command.

  validate_answer.py SCHEMA_FOLDER ANSWER_FILE

The command comes from the answer's "command" ("pdf verify" -> pdf-verify.schema.json,
null -> korvane.schema.json). Exit 0 when the answer is valid, 1 with the reasons when not."""
import json
import pathlib
import sys

import jsonschema


def schemas(folder):
    return {s["$id"]: s for s in (json.loads(p.read_text()) for p in folder.glob("*.schema.json"))}


def validator(folder, schema):
    store = schemas(folder)
    cls = jsonschema.validators.validator_for(schema)
    try:  # jsonschema 4.18 and later resolve through a registry
        from referencing import Registry, Resource
        registry = Registry().with_resources((uri, Resource.from_contents(s)) for uri, s in store.items())
        return cls(schema, registry=registry)
    except ImportError:
        return cls(schema, resolver=jsonschema.RefResolver.from_schema(schema, store=store))


def main():
    folder, answer_file = pathlib.Path(sys.argv[1]), sys.argv[2]
    try:
        answer = json.loads(pathlib.Path(answer_file).read_text())
    except ValueError as e:
        print(f"not one JSON object: {e}")
        return 1
    if not isinstance(answer, dict):
        print("not a JSON object")
        return 1
    command = answer.get("command")
    name = "korvane" if command is None else str(command).replace(" ", "-")
    path = folder / f"{name}.schema.json"
    if not path.exists():
        print(f"no schema for the command {command!r} ({path.name})")
        return 1
    errors = sorted(validator(folder, json.loads(path.read_text())).iter_errors(answer),
                    key=lambda e: list(e.absolute_path))
    for e in errors[:5]:
        print(f"{path.name}: at /{'/'.join(map(str, e.absolute_path))}: {e.message[:400]}")
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
