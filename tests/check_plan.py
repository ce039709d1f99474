#!/usr/bin/env python3
"""Checks page plans against docs/plan.schema.json and the plan's own rules.

Usage: check_plan.py SCHEMA PAGEPLAN [--width N] IMAGE... runs the binary and
checks what it prints. Only the standard library is used: the validator knows
the handful of schema keywords the plan's schema uses.
"""
import json
import subprocess
import sys

def validate(value, schema, where="plan"):
    kind = schema.get("type")
    if kind == "object":
        if not isinstance(value, dict):
            raise ValueError(f"{where}: expected an object")
        for key in schema.get("required", []):
            if key not in value:
                raise ValueError(f"{where}: missing {key}")
        properties = schema.get("properties", {})
        if schema.get("additionalProperties") is False:
            extra = set(value) - set(properties)
            if extra:
                raise ValueError(f"{where}: unexpected {sorted(extra)}")
        for key, sub in properties.items():
            if key in value:
                validate(value[key], sub, f"{where}.{key}")
    elif kind == "array":
        if not isinstance(value, list):
            raise ValueError(f"{where}: expected an array")
        if len(value) < schema.get("minItems", 0):
            raise ValueError(f"{where}: too few items")
        for i, item in enumerate(value):
            validate(item, schema.get("items", {}), f"{where}[{i}]")
    elif kind == "integer":
        if not isinstance(value, int) or isinstance(value, bool):
            raise ValueError(f"{where}: expected an integer")
        if value < schema.get("minimum", value) or value > schema.get("maximum", value):
            raise ValueError(f"{where}: {value} out of range")

def check_rules(plan):
    if plan["pageCount"] != len(plan["pages"]):
        raise ValueError("pageCount differs from the number of pages")
    y = 0
    for k, page in enumerate(plan["pages"]):
        if page["index"] != k or page["y"] != y:
            raise ValueError(f"page {k}: index or y out of sequence")
        for s in page["slices"]:
            if s["source"] >= plan["sourceCount"]:
                raise ValueError(f"page {k}: slice of a missing source")
            if s["destinationY"] + s["destinationHeight"] > page["height"]:
                raise ValueError(f"page {k}: slice outside its page")
        y += page["height"]
    if y != plan["virtualHeight"]:
        raise ValueError("pages do not add up to virtualHeight")

def main():
    schema = json.load(open(sys.argv[1]))
    run = subprocess.run(sys.argv[2:], capture_output=True, check=False)
    if run.returncode != 0:
        sys.exit(f"pageplan failed ({run.returncode}): {run.stderr.decode(errors='replace')}")
    text = run.stdout.decode("ascii")
    plan = json.loads(text)
    validate(plan, schema)
    check_rules(plan)
    print(f"plan of {plan['pageCount']} pages over {plan['sourceCount']} sources conforms")

if __name__ == "__main__":
    main()
