# Where users report bugs and find the program: build settings, so a packager can point them
# at their own tracker.
set(VELMORA_BUG_MAIL "bugs@velmora.example.org" CACHE STRING "Address the bug-report links mail to")
set(VELMORA_WEBSITE "https://velmora.example.org" CACHE STRING "The program's website")
target_compile_definitions(velmora_core PRIVATE VELMORA_BUG_MAIL="${VELMORA_BUG_MAIL}"
                                                VELMORA_WEBSITE="${VELMORA_WEBSITE}")
