"""The `quill` command: hide and reveal a file in a picture with a key, embed data sets."""
