#!/usr/bin/env python3
"""The Windows programs' import tables, read with objdump: what Windows loads before main is
Known DLLs only (always taken from the system folder), the other system libraries are loaded on
first use through the delay-load helper (their descriptors are in the program), and the WebView2
loader is not imported at all (the program loads it by full path).

    import_tables.py PROGRAM.exe[:delay,libraries,...] ...
"""
import re
import subprocess
import sys

# Windows 10's Known DLLs, as listed under Session Manager\KnownDLLs, and the C runtime.
KNOWN = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll",
}
TOOLS = "x86_64-w64-mingw32-"


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


failed = 0
for arg in sys.argv[1:]:
    program, _, delayed = arg.partition(":")
    imported = [n.lower() for n in re.findall(r"DLL Name: (\S+)", run(TOOLS + "objdump", "-p", program))]
    descriptors = set(re.findall(r"__DELAY_IMPORT_DESCRIPTOR_lib(\w+)_a", run(TOOLS + "nm", program)))
    problems = [f"imports {name} before main" for name in imported if name not in KNOWN]
    problems += [f"does not load {name}.dll on first use" for name in delayed.split(",")
                 if name and name not in descriptors]
    if "webview2loader" in descriptors or "webview2loader.dll" in imported:
        problems.append("imports WebView2Loader.dll")
    print(f"{program}: imports {', '.join(imported)}; on first use {', '.join(sorted(descriptors))}")
    for p in problems:
        print(f"  FAIL: {p}")
    failed += bool(problems)
print(f"{len(sys.argv) - 1 - failed} passed, {failed} failed")
sys.exit(1 if failed else 0)
