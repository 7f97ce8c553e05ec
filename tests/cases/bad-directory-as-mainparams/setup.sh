mkdir mainparams
