#!/usr/bin/env python3
"""Checks a korvane JSON answer against the schema of its command.

  validate_answer.py SCHEMA_FOLDER ANSWER_FILE

The command comes from the answer's "command" ("pdf verify" -> pdf-verify.schema.json,
null -> korvane.schema.json); a pdf verify answer is held to what a schema cannot say too (a shared
signature dictionary is one signature that does not verify). Exit 0 when the answer is valid, 1 with the
reasons when not."""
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


def pdf_verify_problems(answer):
    """What the schema cannot say of a pdf verify answer: a dictionary that other fields name too is
    one signature that does not verify, and each field is told once."""
    problems = []
    for document in [answer] + [f for f in answer.get("files") or [] if isinstance(f, dict)]:
        names = [s.get("field") for s in document.get("signatures") or [] if s.get("field")]
        if len(names) != len(set(names)):
            problems.append(f"a field is told as two signatures: {sorted(names)[:5]}")
        for s in document.get("signatures") or []:
            if "value_of_other_fields" in s and s.get("intact") is not False:
                problems.append(f"signature {s.get('signature')}: its dictionary is shared, yet it is intact")
    return problems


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
    checks = pdf_verify_problems(answer) if command == "pdf verify" and not errors else []
    for problem in checks:
        print(f"{path.name}: {problem}")
    return 1 if errors or checks else 0


if __name__ == "__main__":
    sys.exit(main())
