"""Every public name of the package documents itself in numpydoc form: a
summary, and a Parameters section naming each parameter of a callable that
takes any, so that help() says how to call it."""

import inspect
import re
import typing

import pytest

import rux


def public_callables():
    for name in rux.__all__ + ["Socket"]:
        obj = getattr(rux, name)
        yield f"rux.{name}", obj
        if inspect.isclass(obj) and not issubclass(obj, BaseException):
            for member, value in vars(obj).items():
                # Slots are described in the class's Attributes section.
                if not member.startswith("_") and not inspect.ismemberdescriptor(value):
                    yield f"rux.{name}.{member}", getattr(obj, member)


def parameters_of(obj):
    target = obj.__init__ if inspect.isclass(obj) else obj
    try:
        signature = inspect.signature(target)
    except (TypeError, ValueError):
        return []
    return [p.name.lstrip("*") for p in signature.parameters.values()
            if p.name not in ("self", "cls")]


@pytest.mark.parametrize("name,obj", list(public_callables()), ids=lambda v: str(v))
def test_every_public_name_has_a_numpydoc_docstring(name, obj):
    doc = inspect.getdoc(obj)
    assert doc and len(doc.splitlines()[0]) > 10, f"{name} has no summary line"
    if (not callable(obj) or inspect.isdatadescriptor(obj)
            or (inspect.isclass(obj) and issubclass(obj, BaseException))):
        return
    names = parameters_of(obj)
    if names:
        assert re.search(r"^Parameters\n-{10}$", doc, re.M), f"{name} has no Parameters section"
        section = doc.split("Parameters\n----------\n", 1)[1]
        for p in names:
            assert re.search(rf"(^|, )\**{re.escape(p)}\b", section, re.M), \
                f"{name} does not describe its parameter {p}"


def test_help_of_open_and_write_says_how_to_call_them():
    for function in (rux.open, rux.write):
        doc = inspect.getdoc(function)
        for section in ("Parameters", "Returns" if function is rux.open else "Raises",
                        "Examples"):
            assert f"\n{section}\n" in doc, (function.__name__, section)


@pytest.mark.parametrize("name,obj", list(public_callables()), ids=lambda v: str(v))
def test_every_public_callable_is_annotated_and_its_hints_resolve(name, obj):
    if (not callable(obj) or inspect.isdatadescriptor(obj)
            or (inspect.isclass(obj) and issubclass(obj, BaseException))):
        return
    target = obj.__init__ if inspect.isclass(obj) else obj
    signature = inspect.signature(target)
    missing = [p.name for p in signature.parameters.values()
               if p.name not in ("self", "cls") and p.annotation is inspect.Parameter.empty]
    assert not missing, f"{name} leaves {missing} without a type"
    assert signature.return_annotation is not inspect.Signature.empty, \
        f"{name} has no return type"
    typing.get_type_hints(target)   # every string annotation names something real
