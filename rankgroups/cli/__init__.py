"""The command line (``python -m rankgroups``) and the main job
(``python -m rankgroups.cli.icehockey``)."""
