def slugify(text):
    # TODO(carol) handle non-ASCII letters 2017-01-20T14:30 3
    return text.lower().replace(" ", "-")

# TODO(alice) add tests for slugify 2016-11-02T08:15 1
