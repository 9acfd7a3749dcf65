// The user's wording of raw error texts.
import { describe, expect, it } from 'vitest';
import { friendlyError } from './friendlyError';

describe('friendlyError', () => {
  it.each([
    ['Base64 超过 6MB', '照片太大了，请先压缩或选择较小的图片'],
    ['Sidecar 进程异常', '模型处理工具启动失败，请重启应用'],
    ['请求过于频繁，请稍后重试', '操作太频繁了，请稍等片刻再试'],
    ['图片不存在或无远程地址', '图片不存在，可能已被删除或移动'],
    ['模型不存在或无远程地址', '模型文件不存在，可能已被删除或移动'],
    ['登录已过期，请重新登录', '登录已过期，请重新登录'],
    ['AI 服务无法下载图片', '图片链接可能已失效，请重新选择图片后重试'],
    ['图片文件过大或格式异常', '图片过大或格式不支持，请更换一张图片'],
    ['请先上传或选择图片', '请先选择一张照片哦'],
    ['图片分辨率超出限制', '图片尺寸超过云端处理限制，请先在本地缩小后再试'],
    ['AI 服务内部错误', 'AI 服务暂时异常，请稍后重试'],
    ['API 调用超时', 'AI 服务响应较慢，请稍后重试'],
    ['查询任务状态失败', '网络可能不太稳定，请稍后重试'],
    ['文件格式不支持', '暂不支持该文件格式，请换一种格式试试'],
    ['模型生成失败', 'AI 暂时无法生成模型，请换一张照片试试'],
    ['网络请求失败', '网络连接失败，请检查网络后重试'],
    ['请求频率超限', '操作太频繁了，请等待几秒后重试'],
    ['分辨率不足', '照片不够清晰，建议换一张更清晰的照片'],
    ['服务不可用', '服务暂时不可用，请稍后再试'],
    ['网络错误', '网络连接失败，请检查网络后重试'],
    ['金币不足', '金币不够用了，请先充值后再操作'],
    ['余额不足', '金币不够用了，请先充值后再操作'],
    ['任务超时', '处理时间太长了，请重试或更换较小的文件'],
    ['文件过大', '文件太大了，请选择更小的文件'],
    ['未登录', '请先登录后再使用此功能'],
    ['请重试', '操作失败，请稍后再试'],
  ])('the key %s alone gives its row', (raw, shown) => {
    expect(friendlyError(raw)).toBe(shown);
  });

  it.each([
    ['empty text', '', '操作失败，请稍后再试'],
    ['missing text', undefined, '操作失败，请稍后再试'],
    [
      'a longer key wins over a shorter one inside it',
      '图片文件过大或格式异常',
      '图片过大或格式不支持，请更换一张图片',
    ],
    ['both 网络错误 and 请求重试 keys: the longer wins', '网络错误，请重试', '网络连接失败，请检查网络后重试'],
    ['a key inside a longer text', '3D 模型生成失败', 'AI 暂时无法生成模型，请换一张照片试试'],
    ['a cloud network failure with detail', '网络请求失败: 请求失败: timeout', '网络连接失败，请检查网络后重试'],
    ['a key in another letter case matches nothing', 'api 调用超时', 'api 调用超时'],
    ['no key: unchanged', '模型已保存', '模型已保存'],
  ])('%s', (_case, raw, shown) => {
    expect(friendlyError(raw)).toBe(shown);
  });
});
