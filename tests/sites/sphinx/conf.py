project = "Pump Manual"
author = "Workshop"
extensions = []
html_theme = "alabaster"
