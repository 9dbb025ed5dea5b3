#!/usr/bin/python3
"""Validates JSON documents against one of dmarsim's schemas (docs/schema/).

    validate_json.py SCHEMA DOCUMENT...

Prints each document that does not validate, with the first error's place and message, and
exits 1 if any does not; the schema itself is checked first. References between the schema
files are relative to the schema's directory."""
import json
import pathlib
import sys

import jsonschema


def validator_for(schema_path):
    schema = json.loads(schema_path.read_text())
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    directory = schema_path.parent.resolve()
    try:  # jsonschema 4.18 and later: a registry of the directory's schemas
        import referencing

        resources = [
            (path.name, referencing.Resource.from_contents(json.loads(path.read_text())))
            for path in directory.glob("*.schema.json")
        ]
        registry = referencing.Registry().with_resources(resources)
        return cls(schema, registry=registry)
    except ImportError:  # earlier versions resolve the files through their URIs
        resolver = jsonschema.RefResolver(base_uri=directory.as_uri() + "/", referrer=schema)
        return cls(schema, resolver=resolver)


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    validator = validator_for(pathlib.Path(argv[1]))
    failed = 0
    for name in argv[2:]:
        document = json.loads(pathlib.Path(name).read_text())
        error = jsonschema.exceptions.best_match(validator.iter_errors(document))
        if error is not None:
            failed += 1
            place = "/".join(str(part) for part in error.absolute_path) or "(top)"
            print(f"{name}: at {place}: {error.message}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
