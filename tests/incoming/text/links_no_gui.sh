#!/bin/sh
# links_no_gui.sh PROGRAM...: fails, naming the module, when any program
# loads a Qt module beyond the core (Gui, Widgets and those built on them),
# directly or through a library it links.
status=0
for program in "$@"; do
  if ! libraries=$(ldd "$program"); then
    echo "cannot list what $program loads" >&2
    status=1
    continue
  fi
  gui=$(echo "$libraries" | grep -o 'libQt6[A-Za-z]*' | grep -vx 'libQt6Core\|libQt6Test' | sort -u)
  if [ -n "$gui" ]; then
    echo "$program loads $(echo "$gui" | tr '\n' ' ')" >&2
    status=1
  fi
done
exit $status
