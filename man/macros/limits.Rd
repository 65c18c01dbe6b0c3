% The buffer's limit and the input limit, read from where R/errors.R
% derives them when the package is built.
\newcommand{\bufferlimit}{\Sexpr[stage=build]{velmora:::with_commas(velmora:::buffer_limit)}}
\newcommand{\bufferlimitmib}{\Sexpr[stage=build]{format(velmora:::buffer_limit / 2^20)}}
\newcommand{\inputlimit}{\Sexpr[stage=build]{velmora:::with_commas(velmora:::max_input_bytes)}}
\newcommand{\inputlimitbytes}{\Sexpr[stage=build]{format(velmora:::max_input_bytes)}}
\newcommand{\limitchars}{\Sexpr[stage=build]{velmora:::with_commas(velmora:::max_input_bytes / 3 * 4)}}
