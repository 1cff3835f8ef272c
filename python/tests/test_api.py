"""The public interface documents itself: a docstring on every public
function and class of the package, and type stubs that name the same
parameters as the code."""

import importlib
import inspect
import pathlib

import pytest

MODULES = ["sondrell", "sondrell.files", "sondrell.corpus", "sondrell.torch"]


def public(module):
    names = getattr(module, "__all__", None) or [name for name in vars(module) if not name.startswith("_")]
    for name in names:
        value = getattr(module, name)
        if (inspect.isfunction(value) or inspect.isclass(value)) and value.__module__.startswith("sondrell"):
            yield name, value
            if inspect.isclass(value):
                for member_name, member in vars(value).items():
                    if not member_name.startswith("_") and (inspect.isfunction(member) or isinstance(member, property)):
                        yield f"{name}.{member_name}", member


def load(name):
    if name == "sondrell.torch":
        pytest.importorskip("torch")
    return importlib.import_module(name)


@pytest.mark.parametrize("name", MODULES)
def test_every_public_function_and_class_has_a_docstring(name):
    module = load(name)
    assert (module.__doc__ or "").strip()
    missing = [qualified for qualified, value in public(module) if not (inspect.getdoc(value) or "").strip()]
    assert missing == []


@pytest.mark.parametrize("name", MODULES)
def test_the_stubs_name_the_codes_parameters(name):
    module = load(name)
    text = pathlib.Path(module.__file__).with_suffix(".pyi").read_text()
    assert (pathlib.Path(module.__file__).parent / "py.typed").exists()
    for qualified, value in public(module):
        # Each function in the stub of the module that defines it.
        if inspect.isfunction(value) and "." not in qualified and value.__module__ == name:
            assert f"def {qualified}(" in text, qualified
            for parameter in inspect.signature(value).parameters:
                assert f"{parameter}" in text, f"{qualified}: {parameter}"
